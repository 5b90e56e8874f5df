/*
 * Finds or makes the security context for a URL, together with the sandbox domain that decides
 * what it may reach. A request is tested against the runtime prefix, searched for by URL, searched
 * for again under its rewritten application URL, and only then given a new context and a matching
 * or new domain. The collector owns contexts and domains; the table's lists hold plain pointers,
 * so destructors unlink themselves and a dying table clears their back pointers. Versions below 7
 * use the wider legacy domain, later ones the exact domain. Scopes swap the current pair of
 * contexts and put it back on exit.
 */
#include "netbase/security/context_table.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "gc/collector/collector.h"
#include "netbase/url/ip_address.h"
#include "netbase/url/url_rules.h"

namespace tq {

namespace {

// Null on either side is no match, but an empty prefix matches any text. Callers therefore test
// the prefix for content first.
bool tableStartsNoCase(const char* s, const char* prefix) {
  return s && prefix && strncasecmp(s, prefix, std::strlen(prefix)) == 0;
}

// After the wrappers, "https:" (or "https%3a" inside a blob wrapper).
bool isHttpsText(const char* s) {
  if (!s) return false;
  // Stays set once a blob wrapper was seen, however many wrappers follow, because only then does
  // the escaped colon count.
  bool blob = false;
  for (;;) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    const char* wrappers[] = {"pcast:", "feed:", "jar:", "mhtml:"};
    bool stripped = false;
    for (const char* w : wrappers)
      if (tableStartsNoCase(s, w)) {
        s += std::strlen(w);
        stripped = true;
      }
    // Starts again from the top, so wrappers may be nested in any order with blanks between them.
    // " feed:blob:https%3A//h/x" loses both wrappers and counts as https; without "blob:" the same
    // text would not.
    if (stripped) continue;
    if (tableStartsNoCase(s, "blob:")) {
      s += 5;
      blob = true;
      continue;
    }
    break;
  }
  return tableStartsNoCase(s, "https:") || (blob && tableStartsNoCase(s, "https%3a"));
}

}  // namespace

// Stores its own copy of the URL; a null `url` leaves the entry's default one. Entries are
// appended, so the list keeps the order of the calls.
void AllowList::add(const ParsedUrl* url, bool any, bool allowInsecure) {
  auto* e = new Entry;
  e->any = any;
  if (url) e->url = *url;
  e->allowInsecure = allowInsecure;
  if (tail_)
    tail_->next = e;
  else
    head_ = e;
  tail_ = e;
}

void AllowList::clear() {
  while (head_) {
    Entry* next = head_->next;
    delete head_;
    head_ = next;
  }
  // Left pointing at a deleted entry, the tail would be written through by the next `add`.
  tail_ = nullptr;
}

// --- SandboxDomain ----------------------------------------------------------

SandboxDomain::SandboxDomain(SecurityContextTable* table, int32_t k, const ParsedUrl& u, bool isExact)
    : kind(k), url(u), exact(isExact), policy(sandboxPolicyFor(k)), exactSettings(isExact), table_(table) {}

SandboxDomain::~SandboxDomain() {
  // The list holds a plain pointer to this domain, so it must leave before its memory goes.
  // `table_` is null for unlisted domains and after the table's own end.
  if (table_) table_->unlink(this);
  allowList.clear();
  releasePendingChecks();
  policy = nullptr;
}

// Passes on the collector handles this domain holds. A new handle member has to be added here, or
// its object may be collected while still in use.
bool SandboxDomain::gcTrace(Collector* c, size_t) {
  creatorContext.trace(c);
  scriptObject.trace(c);
  applicationObject.trace(c);
  auxObjectA.trace(c);
  auxObjectB.trace(c);
  domainTable.trace(c);
  return false;
}

// Takes over the caller's reference: nothing is retained here, yet `releasePendingChecks` releases
// each entry. The link is stored in the check itself, so a check may sit in one queue only and
// only once; queuing the tail again would link it to itself.
void SandboxDomain::queuePendingCheck(PendingNetworkCheck* check) {
  if (!check) return;
  check->nextPending = nullptr;
  if (pendingTail_)
    pendingTail_->nextPending = check;
  else
    pendingHead_ = check;
  pendingTail_ = check;
  pendingFlag_ = true;
}

void SandboxDomain::releasePendingChecks() {
  PendingNetworkCheck* c = pendingHead_;
  // The queue is emptied before anything is released, so code run by a release finds a consistent
  // queue and may add to it.
  pendingHead_ = pendingTail_ = nullptr;
  pendingFlag_ = false;
  while (c) {
    // Read before the release, which may destroy the check.
    PendingNetworkCheck* next = c->nextPending;
    c->nextPending = nullptr;
    c->release();
    c = next;
  }
}

// The policy is looked up once and cached, so it has to be replaced together with the kind.
void SandboxDomain::makeRuntimeDomain() {
  kind = kSandboxRuntime;
  runtimePrivileges = true;
  policy = sandboxPolicyFor(kSandboxRuntime);
}

// --- SecurityContext --------------------------------------------------------

SecurityContext::SecurityContext(SecurityContextTable* table, const ParsedUrl& url, int32_t v, bool code,
                                 bool isPending, SandboxDomain* exact, SandboxDomain* legacy)
    : loadedUrl(url), pending(isPending), codeFlag(code), table_(table) {
  exactDomain = exact;
  legacyDomain = legacy;
  // A context stands for itself; `cloneContext` later points a copy at its source instead.
  identity = this;
  // In a privileged domain a version of 6 or less is ignored and the member's default stays. Code
  // that needs the exact version there, such as `cloneContext`, assigns it again afterwards.
  if (v > 6 || !(exact && exact->privileged)) {
    version = v;
    exactSettings = v > 7;
  }
}

SecurityContext::~SecurityContext() {
  if (table_) table_->unlink(this);
  allowList.clear();
  // Going through the setters with null gives back the references they took.
  setCreatorHandle(nullptr);
  setOwnerHandle(nullptr);
}

bool SecurityContext::gcTrace(Collector* c, size_t) {
  parent.trace(c);
  identity.trace(c);
  exactDomain.trace(c);
  legacyDomain.trace(c);
  creatorContext.trace(c);
  boundObject.trace(c);
  return false;
}

void SecurityContext::setCreatorHandle(CreatorTimeline* handle) {
  if (handle == creator_) return;
  // The new handle is retained and stored before the old one is released, so code run by that
  // release already sees the new value. `setOwnerHandle` keeps the same order.
  if (handle) handle->retain();
  CreatorTimeline* old = creator_;
  creator_ = handle;
  if (old) old->release();
}

void SecurityContext::setOwnerHandle(ContextOwner* handle) {
  if (handle == owner_) return;
  if (handle) handle->retain();
  ContextOwner* old = owner_;
  owner_ = handle;
  if (old) old->release();
}

RcObjectBase* SecurityContext::getDomainScriptObject() const {
  SandboxDomain* d = effectiveDomain();
  return d ? d->scriptObject.get() : nullptr;
}

RcObjectBase* SecurityContext::getDomainTable() {
  SandboxDomain* d = effectiveDomain();
  if (!d) return nullptr;
  // Made on first use and kept on the domain, so contexts sharing the domain share the table.
  // Without a table or factory the result is null and a later call tries again.
  if (!d->domainTable.get() && table_ && table_->objectFactory) d->domainTable = table_->objectFactory->makeDomainTable(d);
  return d->domainTable.get();
}

// Computed on each call, so raising the version moves a context to other rules at once. At version
// 6, content of a.example.org and b.example.org can share one legacy domain; raised to 9, the same
// context answers with its exact domain. A context without a legacy domain falls back to the exact
// one at any version.
SandboxDomain* SecurityContext::effectiveDomain() const {
  SandboxDomain* exact = exactDomain.get();
  if ((exact && exact->privileged) || version >= 7 || !legacyDomain.get()) return exact;
  return legacyDomain.get();
}

int32_t SecurityContext::sandboxType() const {
  SandboxDomain* d = effectiveDomain();
  return d ? d->kind : -1;
}

// Looks at privilege and version only, not at whether a legacy domain is present as
// `effectiveDomain` does.
bool SecurityContext::usesExactDomain() const { return isPrivileged() || version > 6; }

const SandboxPolicy* SecurityContext::accessPolicy() const {
  SandboxDomain* d = effectiveDomain();
  return d ? d->policy : nullptr;
}

// Climbs from dynamic contexts to the first ancestor that does not inherit. If that one is an
// import, the answer is the address really loaded and not the composed "[[IMPORT]]" URL;
// `rootLoadedUrl` makes the same climb but returns the composed one.
const ParsedUrl& SecurityContext::rootUrl() const {
  const SecurityContext* c = this;
  while (c->inheritsParent && c->parent.get()) c = c->parent.get();
  return c->redirected ? c->finalUrl : c->loadedUrl;
}

const ParsedUrl& SecurityContext::rootLoadedUrl() const {
  const SecurityContext* c = this;
  while (c->inheritsParent && c->parent.get()) c = c->parent.get();
  return c->loadedUrl;
}

// From version 8 the setting belongs to the context. Below that it is kept on a domain and so
// shared by the contexts in it: the exact domain for version 7, the legacy one for 6 and less if
// present. The setter and the lock choose the same place.
bool SecurityContext::exactSettingsValue() const {
  if (version >= 8) return exactSettings;
  SandboxDomain* exact = exactDomain.get();
  SandboxDomain* d = (exact && exact->privileged) || version == 7 || !legacyDomain.get() ? exact : legacyDomain.get();
  return d && d->exactSettings;
}

bool SecurityContext::isExactSettingsLocked() const {
  if (version >= 8) return exactSettingsLocked;
  SandboxDomain* exact = exactDomain.get();
  SandboxDomain* d = (exact && exact->privileged) || version == 7 || !legacyDomain.get() ? exact : legacyDomain.get();
  return d && d->exactSettingsLocked;
}

bool SecurityContext::setExactSettings(bool value) {
  // Once locked, the value stays as it is and the caller learns so from false. False also means
  // that there was no domain to keep the value on.
  if (isExactSettingsLocked()) return false;
  if (version >= 8) {
    exactSettings = value;
    return true;
  }
  SandboxDomain* exact = exactDomain.get();
  SandboxDomain* d = (exact && exact->privileged) || version == 7 || !legacyDomain.get() ? exact : legacyDomain.get();
  if (!d) return false;
  d->exactSettings = value;
  return true;
}

// Locks wherever the value lives, so below version 8 one context's lock binds the others of its
// domain too.
void SecurityContext::lockExactSettings() {
  if (version >= 8) {
    exactSettingsLocked = true;
    return;
  }
  SandboxDomain* exact = exactDomain.get();
  SandboxDomain* d = (exact && exact->privileged) || version == 7 || !legacyDomain.get() ? exact : legacyDomain.get();
  if (d) d->exactSettingsLocked = true;
}

// --- SecurityContextTable ---------------------------------------------------

SecurityContextTable::SecurityContextTable(Collector* collector, SecurityConfiguration* configuration)
    : collector_(collector), config_(configuration), runtime_(collector), current_(collector), second_(collector) {}

SecurityContextTable::~SecurityContextTable() {
  // The survivors stay to the collector; they only forget the table.
  for (SecurityContext* c = contextHead_; c;) {
    SecurityContext* next = c->next_;
    // With a null table pointer the later destructor skips `unlink` and does not touch the table's
    // freed memory.
    c->table_ = nullptr;
    c->prev_ = c->next_ = nullptr;
    c = next;
  }
  for (SandboxDomain* d = domainHead_; d;) {
    SandboxDomain* next = d->next_;
    d->table_ = nullptr;
    d->prev_ = d->next_ = nullptr;
    d = next;
  }
  contextHead_ = contextTail_ = nullptr;
  domainHead_ = domainTail_ = nullptr;
}

void SecurityContextTable::link(SecurityContext* c) {
  // Appending keeps the list in order of creation, and since searches start at the head, the
  // oldest match wins.
  c->prev_ = contextTail_;
  c->next_ = nullptr;
  if (contextTail_)
    contextTail_->next_ = c;
  else
    contextHead_ = c;
  contextTail_ = c;
}

void SecurityContextTable::link(SandboxDomain* d) {
  d->prev_ = domainTail_;
  d->next_ = nullptr;
  if (domainTail_)
    domainTail_->next_ = d;
  else
    domainHead_ = d;
  domainTail_ = d;
}

void SecurityContextTable::unlink(SecurityContext* c) {
  // The head moves only if it is this context, so an object destroyed before it was linked,
  // without neighbours, leaves the list untouched. The domain version works the same way.
  if (c->prev_)
    c->prev_->next_ = c->next_;
  else if (contextHead_ == c)
    contextHead_ = c->next_;
  if (c->next_)
    c->next_->prev_ = c->prev_;
  else if (contextTail_ == c)
    contextTail_ = c->prev_;
  c->prev_ = c->next_ = nullptr;
  c->table_ = nullptr;
}

void SecurityContextTable::unlink(SandboxDomain* d) {
  if (d->prev_)
    d->prev_->next_ = d->next_;
  else if (domainHead_ == d)
    domainHead_ = d->next_;
  if (d->next_)
    d->next_->prev_ = d->prev_;
  else if (domainTail_ == d)
    domainTail_ = d->prev_;
  d->prev_ = d->next_ = nullptr;
  d->table_ = nullptr;
}

size_t SecurityContextTable::contextCount() const {
  size_t n = 0;
  for (SecurityContext* c = contextHead_; c; c = c->next_) ++n;
  return n;
}

size_t SecurityContextTable::domainCount() const {
  size_t n = 0;
  for (SandboxDomain* d = domainHead_; d; d = d->next_) ++n;
  return n;
}

SecurityContext* SecurityContextTable::runtimeContext() {
  if (runtime_.get()) return runtime_.get();
  ParsedUrl url(config_->runtimeUrlPrefix(), nullptr, false);
  // Built directly, not through `domainFor`, so no ordinary domain can be taken for it. The
  // privileged flag set next is what `urlMatches` relies on to keep the two apart.
  auto* domain = new (collector_) SandboxDomain(this, kSandboxRemote, url, true);
  domain->privileged = true;
  link(domain);
  runtime_ = create(url, 7, false, false, domain, nullptr);
  return runtime_.get();
}

SecurityContext* SecurityContextTable::create(const ParsedUrl& url, int32_t version, bool codeFlag, bool pending,
                                              SandboxDomain* exact, SandboxDomain* legacy) {
  auto* c = new (collector_) SecurityContext(this, url, version, codeFlag, pending, exact, legacy);
  link(c);
  return c;
}

SecurityContext* SecurityContextTable::getContextForUrl(const ParsedUrl& url, int32_t version, bool codeFlag,
                                                        int32_t loadType, bool ownDomain, SecurityContext* creator,
                                                        uint32_t flags, CreatorTimeline* creatorTimeline) {
  const char* prefix = config_->runtimeUrlPrefix();
  // Runtime URLs skip the search, and the version, flags and creator passed in have no effect on
  // them. The test of `*prefix` matters because an empty prefix would send every URL here.
  if (prefix && *prefix && tableStartsNoCase(url.url.text(), prefix)) return runtimeContext();
  return findOrCreate(url, version, codeFlag, false, loadType, ownDomain, creator, flags, creatorTimeline);
}

SecurityContext* SecurityContextTable::contextForStream(const ParsedUrl& url) {
  return getContextForUrl(url, 5, false, 1);
}

// Makes a context before the real version and load type are known. Version 5 and load type 1 are
// provisional; the first later request that gives both lets `settle` correct them.
SecurityContext* SecurityContextTable::contextForPendingStream(const ParsedUrl& url) {
  const char* prefix = config_->runtimeUrlPrefix();
  if (prefix && *prefix && tableStartsNoCase(url.url.text(), prefix)) return runtimeContext();
  return findOrCreate(url, 5, false, true, 1, false, nullptr, 0);
}

SecurityContext* SecurityContextTable::contextForData(const ParsedUrl& url, int32_t version) {
  const char* prefix = config_->runtimeUrlPrefix();
  if (prefix && *prefix && tableStartsNoCase(url.url.text(), prefix)) return runtimeContext();
  // Version 0 and load type 0 make this a pure search that creates nothing. A content context
  // already loaded from the URL is returned as it is, without the data mark.
  if (SecurityContext* found = findOrCreate(url, 0, false, false, 0, false, nullptr, 0)) return found;
  // The last argument, 1, skips the search just done, and version 0 becomes 5 because creation
  // needs a version.
  SecurityContext* c = findOrCreate(url, version ? version : 5, false, false, 1, false, nullptr, 1);
  if (c) c->dataOnly = true;
  return c;
}

// The caller fixes the kind instead of having it computed. A new context is made even if the URL
// already has one, though its domains may be shared ones.
SecurityContext* SecurityContextTable::contextOfKind(const ParsedUrl& url, int32_t version, bool codeFlag,
                                                    int32_t kind) {
  if (!mayHaveSecurityContext(url) || kind < kSandboxRemote || kind > kSandboxApplication) return nullptr;
  SandboxDomain* exact = domainFor(url, kind, true, false, nullptr);
  SandboxDomain* legacy = version < 7 ? domainFor(url, kind, false, false, nullptr) : nullptr;
  return create(url, version, codeFlag, false, exact, legacy);
}

int32_t SecurityContextTable::kindFor(const ParsedUrl& url, int32_t version, int32_t loadType) {
  SandboxSettings s;
  s.localSandbox = config_->readLocalSandboxSwitch();
  // Only file URLs are asked about, so other schemes count as not trusted whatever the
  // configuration would say.
  s.trustedLocation = url.kind == kUrlFile && config_->isTrustedLocation(url.url.text());
  s.securityLevel = config_->localSecurityLevel();
  return sandboxKindFor(url, version, loadType, s);
}

// Versions only go up. In a privileged domain a rise to 6 or less is ignored while 7 and above is
// applied. A rise also resets the exact setting, so a value set earlier is lost: 7 to 8 turns it
// on.
void SecurityContextTable::raiseVersion(SecurityContext* c, int32_t version) {
  if (version <= c->version) return;
  if (version > 6 || !c->isPrivileged()) {
    c->version = version;
    c->exactSettings = version > 7;
  }
}

void SecurityContextTable::settle(SecurityContext* c, const ParsedUrl& url, int32_t version, bool codeFlag,
                                  int32_t loadType) {
  // The version goes first because both domain choices below read it, directly or through
  // `sandboxType`.
  raiseVersion(c, version);
  c->pending = false;
  c->codeFlag = codeFlag;
  // The provisional load type 1 may have put a local file in the file-reading kind; a real load
  // type of 2 moves it to the network kind. Both domains are replaced so that neither still has
  // the old kind.
  if (loadType == 2 && c->sandboxType() == kSandboxLocalWithFile) {
    c->exactDomain = domainFor(url, kSandboxLocalWithNetwork, true, false, nullptr);
    c->legacyDomain = c->version <= 6 ? domainFor(url, kSandboxLocalWithNetwork, false, false, nullptr) : nullptr;
  }
  // Trust given at a provisional version is worked out again for version 9 and up. A file made
  // trusted at version 5 and settled at 9 keeps that kind only if `kindFor` still says so.
  if (c->version > 8 && c->sandboxType() == kSandboxLocalTrusted) {
    int32_t kind = kindFor(url, c->version, loadType);
    if (kind != kSandboxLocalTrusted) {
      c->exactDomain = domainFor(url, kind, true, false, nullptr);
      c->legacyDomain = nullptr;
    }
  }
}

SecurityContext* SecurityContextTable::findOrCreate(const ParsedUrl& asked, int32_t version, bool codeFlag,
                                                    bool settledOnly, int32_t loadType, bool ownDomain,
                                                    SecurityContext* creator, uint32_t flags,
                                                    CreatorTimeline* creatorTimeline) {
  if (!mayHaveSecurityContext(asked)) return nullptr;
  ParsedUrl url(asked);
  // The first round looks for the URL as asked, the second for its rewritten application form. If
  // both fail, creation below uses whichever form `url` then holds.
  for (int round = 0; round < 2; ++round) {
    if (!(flags & 1)) {
      for (SecurityContext* c = contextHead_; c; c = c->next_) {
        // Copies carry their source's URL, so without this test a lookup could return a copy
        // instead of the original.
        if (c->isCopy || !c->loadedUrl.url.equals(url.url)) continue;
        if (settledOnly) {
          // A settled context is taken at once, whatever its version or creator; a pending one
          // still goes through the tests below.
          if (!c->pending) return c;
        } else if (version && loadType && c->pending) {
          settle(c, url, version, codeFlag, loadType);
          c->setCreatorHandle(creatorTimeline);
          return c;
        }
        // A differing version ends the search before the load type and creator are compared.
        // Asking for a lower version returns the context unchanged, since `raiseVersion` does not
        // lower it.
        if (version && c->version != version) {
          raiseVersion(c, version);
          return c;
        }
        // Null here is a refusal, not a miss: the URL is already in use with the other code flag,
        // so no second context is made. Lookups with load type 0 are exempt.
        if (loadType && c->codeFlag != codeFlag) return nullptr;
        bool localRules = url.kind == kUrlFile || (url.kind == kUrlAppStorage && loadType);
        if (localRules) {
          int32_t k = c->sandboxType();
          // The same file cannot be in both local kinds at once, so asking for the other load type
          // is refused rather than answered with a new context.
          if (k == kSandboxLocalWithNetwork && loadType == 1) return nullptr;
          if (k == kSandboxLocalWithFile && loadType == 2) return nullptr;
          // With `ownDomain` only a context of the same creator fits. Otherwise the search goes
          // on, and may end in a new context for the same URL.
          if (!ownDomain || c->creatorContext.get() == creator) return c;
        } else if (!ownDomain) {
          return c;
        }
      }
    }
    if (round == 1) break;
    GlintString rewritten;
    if (applicationUrlFor(config_->applicationUrlPrefix(), url.url.text(), rewritten) != AppRewrite::kRewritten)
      break;
    url.parse(rewritten.text());
  }
  // A zero version or load type marks a lookup, which ends here with null instead of creating
  // anything.
  if (!version || !loadType) return nullptr;
  int32_t kind = kindFor(url, version, loadType);
  // Either the flag or the creator's timeline can ask for an unlisted domain. No later search
  // finds such a domain, so no other URL can come to share it.
  const bool unlisted = (flags & kCreatorOwnDomainLoad) != 0 ||
                        (creatorTimeline && (creatorTimeline->movieLoadFlags() & 0x8) != 0);
  SandboxDomain* exact = domainFor(url, kind, true, ownDomain, creator, unlisted);
  SandboxDomain* legacy = version < 7 ? domainFor(url, kind, false, ownDomain, creator, unlisted) : nullptr;
  SecurityContext* made = create(url, version, codeFlag, settledOnly, exact, legacy);
  made->setCreatorHandle(creatorTimeline);
  return made;
}

SandboxDomain* SecurityContextTable::remoteDomainForHost(const char* host) {
  if (!host) return nullptr;
  GlintString text(host);
  hostTextToUrl(text);
  ParsedUrl url(text.text(), nullptr, false);
  // A bare host has become an http URL by now; texts naming any scheme other than http or ftp get
  // no domain.
  if (url.kind != kUrlHttp && url.kind != kUrlFtp) return nullptr;
  return domainFor(url, kSandboxRemote, true, false, nullptr);
}

// The domain's own creator comes first. Failing that, the oldest context in the domain that is
// neither a copy nor code decides, and its creator may itself be null.
SecurityContext* SecurityContextTable::creatorContextOfDomain(SandboxDomain* domain) const {
  if (!domain) return nullptr;
  if (SecurityContext* c = domain->creatorContext.get()) return c;
  for (SecurityContext* c = contextHead_; c; c = c->next_)
    if (c->effectiveDomain() == domain && !c->isCopy && !c->codeFlag) return c->creatorContext.get();
  return nullptr;
}

void SecurityContextTable::collectDomainScriptObjects(void (*visit)(void*, RcObjectBase*), void* user) const {
  // The next link is read after the callback returns, so `visit` must not destroy or unlink the
  // domain it is called for.
  for (SandboxDomain* d = domainHead_; d; d = d->next_)
    if (RcObjectBase* o = d->scriptObject.get()) visit(user, o);
}

void SecurityContextTable::clearDomainObjects() {
  for (SandboxDomain* d = domainHead_; d; d = d->next_) {
    d->applicationObject = nullptr;
    d->auxObjectA = nullptr;
  }
  // A separate pass, so these objects are dropped only after every listed domain has let go of the
  // other two.
  for (SandboxDomain* d = domainHead_; d; d = d->next_) d->auxObjectB = nullptr;
}

void SecurityContextTable::releaseScriptObjects() {
  for (SandboxDomain* d = domainHead_; d; d = d->next_)
    if (!d->privileged) d->scriptObject = nullptr;
}

void SecurityContextTable::releasePendingChecks() {
  // Reaches listed domains only; an unlisted one releases its checks in its destructor.
  for (SandboxDomain* d = domainHead_; d; d = d->next_) d->releasePendingChecks();
}

void SecurityContextTable::forgetBoundObject(RcObjectBase* object) {
  if (!object) return;
  for (SecurityContext* c = contextHead_; c; c = c->next_)
    if (c->boundObject.get() == object) c->boundObject = nullptr;
}

SecurityContext* SecurityContextTable::cloneContext(SecurityContext* src) {
  if (!src) return nullptr;
  auto* c = new (collector_) SecurityContext(this, src->loadedUrl, src->version, src->codeFlag, src->pending,
                                             src->exactDomain.get(), src->legacyDomain.get());
  // Repeats the version because the constructor ignores 6 and less in a privileged domain.
  c->version = src->version;
  c->isCopy = true;
  c->identity = src;
  link(c);
  return c;
}

SecurityContext* SecurityContextTable::dynamicContext(SecurityContext* parent, bool dataOnly, bool codeFlag) {
  if (!parent) return nullptr;
  GlintString text(parent->loadedUrl.url.text());
  text.append("/[[DYNAMIC]]/");
  text.appendNumber(dynamicCounter_++, 10);
  ParsedUrl url(text.text(), nullptr, false);
  // Shares the parent's exact domain and has no legacy one, so it is judged by the exact domain
  // even when the parent's version is 6.
  SecurityContext* c = create(url, parent->version, codeFlag, false, parent->exactDomain.get(), nullptr);
  c->version = parent->version;
  c->inheritsParent = true;
  c->parent = parent;
  c->copiedFlag = parent->copiedFlag;
  c->dataOnly = dataOnly;
  return c;
}

namespace {

// Length of the prefix "scheme:" + slashes + host + "/" (letters and digits
// in the scheme, at least one host character); 0 when the text has none.
size_t importPrefixLength(const char* text) {
  if (!text) return 0;
  const char* p = text;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  while (alnum(*p)) ++p;
  if (p == text || *p != ':') return 0;
  ++p;
  while (*p == '/') ++p;
  const char* host = p;
  while (*p && *p != '/') ++p;
  if (p == host || *p != '/') return 0;
  return size_t(p + 1 - text);
}

}  // namespace

SecurityContext* SecurityContextTable::importContext(SecurityContext* importer, const ParsedUrl& imported,
                                                     bool dataOnly) {
  if (!importer || !importer->exactDomain.get()) return nullptr;
  const char* importerText = importer->loadedUrl.url.text();
  const char* importedText = imported.url.text();
  size_t a = importPrefixLength(importerText);
  size_t b = importPrefixLength(importedText);
  // Covers texts without such a prefix, which give 0, and the shortest possible one, a single
  // letter on each side as in "c:x/", which gives 4.
  if (a <= 4 || b <= 4) return nullptr;
  std::string text(importerText, a);
  text += "[[IMPORT]]/";
  text += importedText + b;
  ParsedUrl url(text.c_str(), nullptr, false);
  // As everywhere: a runtime URL that climbs out of its folder gets none.
  if (!mayHaveSecurityContext(url)) return nullptr;
  for (SecurityContext* c = contextHead_; c; c = c->next_)
    if (!c->isCopy && !c->pending && c->loadedUrl.url.equals(url.url)) return c;
  SecurityContext* c = create(url, importer->version, true, false, importer->exactDomain.get(), nullptr);
  c->version = importer->version;
  // Keeps the address really loaded beside the composed one, so that `rootUrl` can report it.
  c->redirected = true;
  c->finalUrl = imported;
  c->copiedFlag = importer->copiedFlag;
  c->dataOnly = dataOnly;
  return c;
}

SandboxDomain* SecurityContextTable::domainFor(const ParsedUrl& url, int32_t kind, bool exact, bool ownDomain,
                                               SecurityContext* creator, bool unlisted) {
  if (unlisted) {
    // Belongs to no list, so it keeps no table pointer that could outlive
    // the table (its finalizer has nothing to unlink).
    auto* d = new (collector_) SandboxDomain(nullptr, kind, url, exact);
    if (ownDomain) d->creatorContext = creator;
    return d;
  }
  // An own domain without a creator has nothing to be matched by, so the search is skipped and
  // each such call makes a new domain.
  if (!(ownDomain && !creator)) {
    const bool https = isHttpsText(url.url.text());
    for (SandboxDomain* d = domainHead_; d; d = d->next_) {
      if (d->kind != kind || d->exact != exact) continue;
      if (!urlMatches(d, url.url.text(), exact)) continue;
      // Exact domains separate https from plain content of the same host; legacy domains do not.
      if (exact && https != tableStartsNoCase(d->url.url.text(), "https:")) continue;
      if (ownDomain && d->creatorContext.get() != creator) continue;
      return d;
    }
  }
  auto* d = new (collector_) SandboxDomain(this, kind, url, exact);
  if (ownDomain) d->creatorContext = creator;
  link(d);
  return d;
}

// Answers in stages: the privileged domain and the bare runtime prefix match only each other, then
// the policy may decide with 0 or 1, and any other answer falls through to a comparison of the
// URLs.
bool SecurityContextTable::urlMatches(const SandboxDomain* d, const char* url, bool exact) const {
  const char* prefix = config_->runtimeUrlPrefix();
  bool isPrefix = prefix && url && std::strcmp(url, prefix) == 0;
  if (d->privileged || isPrefix) return d->privileged && isPrefix;
  if (d->policy) {
    int m = d->policy->urlMatch(d->kind, url);
    if (m == 0) return false;
    if (m == 1) return true;
  }
  if (d->url.kind != kUrlFile) return sameDomainForUrl(url, d->url, exact);
  // File URLs are not compared by path: if the policy left it open, any two of them match, so
  // local files of one kind can share a domain.
  return ParsedUrl(url, nullptr, false).kind == kUrlFile;
}

void securityDomainText(const ParsedUrl& url, SecurityContext* context, bool exact, GlintString& out) {
  if (url.kind == kUrlFile) {
    out.assign("local", -1);
    return;
  }
  // `out` keeps what the caller had in it, so a caller has to start with a known value.
  if (!url.url.text() || !*url.url.text()) return;
  bool useExact = true;
  if (!exact && context) {
    if (context->isPrivileged()) {
      useExact = false;
    } else {
      // Locked before it is read, so the setting cannot change after a domain text was built from
      // it.
      context->lockExactSettings();
      useExact = context->exactSettingsValue();
    }
  }
  // For these two schemes only the server part is used; for others the whole URL goes to the
  // domain rule.
  if (url.kind == kUrlHttp || url.kind == kUrlFtp) {
    GlintString host(url.server);
    hostTextToUrl(host);
    out = urlDomainText(host.text(), useExact);
  } else {
    out = urlDomainText(url.url.text(), useExact);
  }
}

// --- scopes -----------------------------------------------------------------

SecurityContextScope::SecurityContextScope(SecurityContextTable* table, SecurityContext* c)
    : table_(table),
      previous_(table->collector(), table->currentContext()),
      previousSecond_(table->collector(), table->scriptContext()) {
  SecurityContext* p = table->currentContext();
  // The current pair stays as it is for null, for the context already current, and for data-only
  // content while something else is current. The destructor still runs and puts the same pair
  // back.
  if (!c || c == p || (c->dataOnly && p)) return;
  if (c->isCopy && p && !table->reentrant && c->effectiveDomain() == p->effectiveDomain()) {
    // For a copy in the current context's own domain, a current version above 6 simply stays. At 6
    // or less the copy becomes current while the old context remains the script context.
    if (p->version > 6) return;
    table->setCurrentContexts(c, p);
    return;
  }
  table->setCurrentContexts(c, c);
}

SecurityContextScope::~SecurityContextScope() {
  if (grant) {
    // Cleared before the restore below, because afterwards these calls would return the outer
    // contexts and take away their grants.
    if (SecurityContext* c = table_->currentContext()) c->scopeGrant = false;
    if (SecurityContext* s = table_->scriptContext()) s->scopeGrant = false;
  }
  table_->setCurrentContexts(previous_.get(), previousSecond_.get());
}

NullSecurityContextScope::NullSecurityContextScope(SecurityContextTable* table)
    : table_(table),
      previous_(table->collector(), table->currentContext()),
      previousSecond_(table->collector(), table->scriptContext()) {
  // Only the current context is emptied; the script context stays, so `scriptContext` still
  // answers inside the scope.
  table->setCurrentContexts(nullptr, table->scriptContext());
}

NullSecurityContextScope::~NullSecurityContextScope() {
  table_->setCurrentContexts(previous_.get(), previousSecond_.get());
}

}  // namespace tq
