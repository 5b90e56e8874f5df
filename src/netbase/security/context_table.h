// Security contexts, sandbox domains and the player's table of them.
//
// Every piece of loaded content runs or is held under a SecurityContext:
// the URL it came from, its movie version and the SandboxDomain that decides
// what it may reach. The table makes and finds contexts and domains by URL.
// Contexts and domains are collected and finalized; the table's two lists
// are weak (a finalizer unlinks its object, the table's destructor detaches
// the survivors), so listing never keeps content alive.
//
// Safety: a runtime URL (app:, app-storage:) that climbs out of its folder
// gets no context; a URL under the application folder is rewritten to
// "app:/" only when its rest does not climb (see sandbox.h).
//
// The creator timeline handle, the objects users bind to contexts and
// domains, and the network checks waiting on a domain are held here; the
// player supplies them (counted handle, collected objects, native checks).
// The access decisions between contexts are in access.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/collector/gc_bases.h"
#include "gc/collector/gc_object.h"
#include "gc/collector/zct.h"
#include "netbase/security/sandbox.h"
#include "netbase/security/sandbox_policy.h"
#include "netbase/url/parsed_url.h"

namespace tq {

class Collector;
class SecurityContext;
class SecurityContextTable;
class SecurityAccessHost;

// The timeline that created content, counted while a context holds it (the
// player's handle; this layer counts it and reads the movie's load flags).
class CreatorTimeline {
 public:
  virtual void retain() = 0;
  virtual void release() = 0;
  // The player's timeline, or null once it has gone.
  virtual void* timeline() const = 0;
  // Bit 3: the content it loads gets domains of its own.
  virtual uint32_t movieLoadFlags() const = 0;

 protected:
  ~CreatorTimeline() = default;
};

// The movie that owns a context, held weakly while the context holds it
// (the player's handle; this layer only counts it).
class ContextOwner {
 public:
  virtual void retain() = 0;
  virtual void release() = 0;
  // The owner movie's root timeline, or null once it has gone.
  virtual void* rootTimeline() const = 0;

 protected:
  ~ContextOwner() = default;
};

// A network access check waiting on a domain (native; released when the
// domain goes or the table releases the waiting checks).
class PendingNetworkCheck {
 public:
  virtual void release() = 0;
  PendingNetworkCheck* nextPending = nullptr;

 protected:
  ~PendingNetworkCheck() = default;
};

// Reports, the local security dialog's state and the player's answers for
// the access decisions between contexts (access.h).
struct SecurityAccessState {
  SecurityAccessHost* host = nullptr;
  bool reporting = false;      // SecurityReportingScope
  bool dialogAllowed = false;  // SecurityDialogScope
  int32_t dialogState = 0;     // 0 not shown, 1 showing, 2 done
};

// What the player's configuration answers the table.
class SecurityConfiguration {
 public:
  virtual ~SecurityConfiguration() = default;
  virtual const char* runtimeUrlPrefix() const = 0;
  virtual const char* applicationUrlPrefix() const = 0;  // empty: none
  // Reads the once-settable local-sandbox switch, which fixes it.
  virtual bool readLocalSandboxSwitch() = 0;
  virtual bool isTrustedLocation(const char* url) = 0;
  virtual int32_t localSecurityLevel() const = 0;
};

// Domains a context or domain trusts (native memory; no collected pointer).
class AllowList {
 public:
  struct Entry {
    bool any = false;
    ParsedUrl url;
    bool allowInsecure = false;
    Entry* next = nullptr;
  };
  AllowList() = default;
  AllowList(const AllowList&) = delete;
  AllowList& operator=(const AllowList&) = delete;
  ~AllowList() { clear(); }
  void add(const ParsedUrl* url, bool any, bool allowInsecure);
  void clear();
  const Entry* first() const { return head_; }

 private:
  Entry* head_ = nullptr;
  Entry* tail_ = nullptr;
};

class SandboxDomain final : public GCTraceableObject {
 public:
  SandboxDomain(SecurityContextTable* table, int32_t kind, const ParsedUrl& url, bool exact);
  ~SandboxDomain() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  bool isApplication() const { return kind == kSandboxApplication; }
  void makeRuntimeDomain();
  SecurityContextTable* table() const { return table_; }

  int32_t kind;
  ParsedUrl url;
  bool exact;
  bool privileged = false;
  bool runtimePrivileges = false;
  const SandboxPolicy* policy;
  AllowList allowList;
  bool exactSettings;
  bool exactSettingsLocked = false;
  GCMember<SecurityContext> creatorContext;
  // Objects bound by their users; the table's reset operations clear them.
  GCMemberRC<RcObjectBase> scriptObject;
  GCMemberRC<RcObjectBase> applicationObject;
  GCMemberRC<RcObjectBase> auxObjectA;
  GCMemberRC<RcObjectBase> auxObjectB;
  // The per-domain property table, made on first request.
  GCMemberRC<RcObjectBase> domainTable;
  // Whether the user let this content reach other servers: 0 not asked,
  // 1 asking (checks wait in the pending list), 2 refused, 3 allowed.
  int32_t consentState = 0;

  void queuePendingCheck(PendingNetworkCheck* check);
  void releasePendingChecks();
  bool hasPendingChecks() const { return pendingFlag_; }
  const PendingNetworkCheck* firstPendingCheck() const { return pendingHead_; }

 private:
  friend class SecurityContextTable;
  SecurityContextTable* table_;
  SandboxDomain* prev_ = nullptr;
  SandboxDomain* next_ = nullptr;
  PendingNetworkCheck* pendingHead_ = nullptr;
  PendingNetworkCheck* pendingTail_ = nullptr;
  bool pendingFlag_ = false;
};

class SecurityContext final : public GCTraceableObject {
 public:
  SecurityContext(SecurityContextTable* table, const ParsedUrl& url, int32_t version, bool codeFlag, bool pending,
                  SandboxDomain* exactDomain, SandboxDomain* legacyDomain);
  ~SecurityContext() override;
  bool gcTrace(Collector* c, size_t cursor) override;

  // The exact domain when it is privileged or the version is 7 or more,
  // else the legacy one (the exact one when there is none).
  SandboxDomain* effectiveDomain() const;
  int32_t sandboxType() const;
  const char* sandboxTypeName() const { return sandboxKindName(sandboxType()); }
  bool usesExactDomain() const;
  bool isPrivileged() const { return exactDomain && exactDomain->privileged; }
  const SandboxPolicy* accessPolicy() const;
  // Walks `parent` while inheriting; the final URL when redirected.
  const ParsedUrl& rootUrl() const;
  const ParsedUrl& rootLoadedUrl() const;

  bool exactSettingsValue() const;
  // False (nothing stored) once the switch is locked.
  bool setExactSettings(bool value);
  void lockExactSettings();
  bool isExactSettingsLocked() const;

  SecurityContextTable* table() const { return table_; }

  ParsedUrl loadedUrl;
  ParsedUrl finalUrl;
  bool dataOnly = false;
  bool isCopy = false;
  bool pending;
  bool scopeGrant = false;
  int32_t version = 0;
  bool codeFlag;
  bool redirected = false;
  bool inheritsParent = false;
  bool copiedFlag = false;
  bool trustedDataAccess = false;
  uint32_t forcedVerdict = 0;
  GCMember<SecurityContext> parent;
  GCMember<SecurityContext> identity;
  GCMember<SandboxDomain> exactDomain;
  GCMember<SandboxDomain> legacyDomain;
  GCMember<SecurityContext> creatorContext;
  AllowList allowList;
  bool exactSettings = false;
  bool exactSettingsLocked = false;
  // An object its user bound to the context (cleared for every context when
  // that object goes: forgetBoundObject).
  GCMemberRC<RcObjectBase> boundObject;

  // The creator's timeline, or null (also once it has gone).
  void* getCreatorTimeline() const { return creator_ ? creator_->timeline() : nullptr; }
  CreatorTimeline* creatorHandle() const { return creator_; }
  // Counts the new handle and releases the old one.
  void setCreatorHandle(CreatorTimeline* handle);
  // The root timeline of the movie that owns the context (its root display
  // object is the root the context's code names), or null.
  void* ownerRootTimeline() const { return owner_ ? owner_->rootTimeline() : nullptr; }
  ContextOwner* ownerHandle() const { return owner_; }
  // Counts the new handle and releases the old one.
  void setOwnerHandle(ContextOwner* handle);
  // The effective domain's script object and property table (made on first
  // request through the table's factory).
  RcObjectBase* getDomainScriptObject() const;
  RcObjectBase* getDomainTable();

 private:
  friend class SecurityContextTable;
  SecurityContextTable* table_;
  SecurityContext* prev_ = nullptr;
  SecurityContext* next_ = nullptr;
  CreatorTimeline* creator_ = nullptr;
  ContextOwner* owner_ = nullptr;
};

// Makes the objects the table hands out on request (the player's script
// side).
class SecurityObjectFactory {
 public:
  virtual ~SecurityObjectFactory() = default;
  // A property table of 16 initial slots for the domain; null when none.
  virtual RcObjectBase* makeDomainTable(SandboxDomain* domain) = 0;
};

class SecurityContextTable {
 public:
  SecurityContextTable(Collector* collector, SecurityConfiguration* configuration);
  SecurityContextTable(const SecurityContextTable&) = delete;
  SecurityContextTable& operator=(const SecurityContextTable&) = delete;
  ~SecurityContextTable();

  // Made on first use: a privileged exact domain for the runtime URL prefix
  // and a context of version 7.
  SecurityContext* runtimeContext();

  // All return runtimeContext for a URL under the runtime prefix.
  // `creatorTimeline` is held by a context made (or settled) for it; its
  // movie's own-domain load flag works as kCreatorOwnDomainLoad.
  SecurityContext* getContextForUrl(const ParsedUrl& url, int32_t version, bool codeFlag, int32_t loadType,
                                    bool ownDomain = false, SecurityContext* creator = nullptr, uint32_t flags = 0,
                                    CreatorTimeline* creatorTimeline = nullptr);
  SecurityContext* contextForStream(const ParsedUrl& url);
  SecurityContext* contextForPendingStream(const ParsedUrl& url);
  SecurityContext* contextForData(const ParsedUrl& url, int32_t version);
  // A new context for the URL whose domains are of the given sandbox kind,
  // whatever kind the URL itself would get (a worker's movie limited to
  // fewer privileges than its creator's). Null where the URL may have no
  // context.
  SecurityContext* contextOfKind(const ParsedUrl& url, int32_t version, bool codeFlag, int32_t kind);

  // Lookup flags of findOrCreate and getContextForUrl.
  static constexpr uint32_t kSkipLookup = 1u << 0;
  // The creator's movie was loaded with the flag that gives its content a
  // domain of its own: a new context gets fresh domains that are never
  // listed, so nothing else shares them. (The creator timeline passes it
  // until its handle is kept on the context.)
  static constexpr uint32_t kCreatorOwnDomainLoad = 1u << 8;

  // Bit 0 of `flags` skips the lookup. Null for a climbing runtime URL,
  // without a version or load type, or for a code-flag mismatch.
  SecurityContext* findOrCreate(const ParsedUrl& url, int32_t version, bool codeFlag, bool settledOnly,
                                int32_t loadType, bool ownDomain, SecurityContext* creator, uint32_t flags,
                                CreatorTimeline* creatorTimeline = nullptr);
  SecurityContext* cloneContext(SecurityContext* context);
  SecurityContext* dynamicContext(SecurityContext* parent, bool dataOnly, bool codeFlag);
  // Content of `imported` brought into the importer's: the context of
  // "<importer scheme://host/>[[IMPORT]]/<imported path>" under the
  // importer's exact domain, redirected to the imported URL. Null when
  // either URL has no "scheme:" + slashes + host + "/" prefix of more than
  // 4 characters.
  SecurityContext* importContext(SecurityContext* importer, const ParsedUrl& imported, bool dataOnly);
  // With `unlisted` (kCreatorOwnDomainLoad) a new domain is made that no
  // lookup finds and that belongs to no list.
  SandboxDomain* domainFor(const ParsedUrl& url, int32_t kind, bool exact, bool ownDomain,
                           SecurityContext* creator, bool unlisted = false);
  bool urlMatches(const SandboxDomain* domain, const char* url, bool exact) const;
  // The exact remote domain of a host (made a URL as allowDomain makes it)
  // for http(s) and ftp URLs; null otherwise.
  SandboxDomain* remoteDomainForHost(const char* host);
  // The domain's creator context, else that of the first listed context
  // whose effective domain it is and that is neither a copy nor code.
  SecurityContext* creatorContextOfDomain(SandboxDomain* domain) const;
  // Calls `visit` with every listed domain's script object that is set.
  void collectDomainScriptObjects(void (*visit)(void* user, RcObjectBase* object), void* user) const;
  // Clears every domain's application object and first auxiliary object,
  // then, in a second pass, the second.
  void clearDomainObjects();
  // Clears the script object of every domain that is not privileged.
  void releaseScriptObjects();
  void releasePendingChecks();
  // Clears the bound object of every context that holds it.
  void forgetBoundObject(RcObjectBase* object);
  SecurityObjectFactory* objectFactory = nullptr;

  size_t contextCount() const;
  size_t domainCount() const;

  // The player's current context and its second (script) context.
  SecurityContext* currentContext() const { return current_.get(); }
  SecurityContext* scriptContext() const { return second_.get(); }
  void setCurrentContexts(SecurityContext* current, SecurityContext* second) {
    current_ = current;
    second_ = second;
  }
  bool reentrant = false;  // the player's re-entrant state
  Collector* collector() const { return collector_; }
  SecurityConfiguration* configuration() const { return config_; }
  // Reports, the dialog's state and the player's answers for the access
  // decisions (access.h).
  SecurityAccessState access;

 private:
  friend class SandboxDomain;
  friend class SecurityContext;
  void link(SecurityContext* c);
  void link(SandboxDomain* d);
  void unlink(SecurityContext* c);
  void unlink(SandboxDomain* d);
  int32_t kindFor(const ParsedUrl& url, int32_t version, int32_t loadType);
  void raiseVersion(SecurityContext* c, int32_t version);
  void settle(SecurityContext* c, const ParsedUrl& url, int32_t version, bool codeFlag, int32_t loadType);
  SecurityContext* create(const ParsedUrl& url, int32_t version, bool codeFlag, bool pending, SandboxDomain* exact,
                          SandboxDomain* legacy);

  Collector* collector_;
  SecurityConfiguration* config_;
  GCRoot<SecurityContext> runtime_;
  GCRoot<SecurityContext> current_;
  GCRoot<SecurityContext> second_;
  SecurityContext* contextHead_ = nullptr;
  SecurityContext* contextTail_ = nullptr;
  SandboxDomain* domainHead_ = nullptr;
  SandboxDomain* domainTail_ = nullptr;
  int32_t dynamicCounter_ = 1;
};

// The text by which shared objects and player settings file a URL: "local"
// for file URLs; otherwise the URL's domain (for http, https and ftp taken
// from the server), exact when asked, by the superdomain rule for a
// privileged context, else as the context's exact-settings switch says
// (using the switch locks it). Without a context the exact host is used.
// An empty URL leaves `out` unchanged.
void securityDomainText(const ParsedUrl& url, SecurityContext* context, bool exact, GlintString& out);

// Makes a context the player's current one for its scope and restores the
// previous pair on every exit, unwinding included. With `grant` set by its
// user, the scope clears `scopeGrant` on both current contexts first.
class SecurityContextScope {
 public:
  SecurityContextScope(SecurityContextTable* table, SecurityContext* context);
  ~SecurityContextScope();
  SecurityContextScope(const SecurityContextScope&) = delete;
  SecurityContextScope& operator=(const SecurityContextScope&) = delete;
  bool grant = false;

 private:
  SecurityContextTable* table_;
  GCRoot<SecurityContext> previous_;
  GCRoot<SecurityContext> previousSecond_;
};

// Clears the current context for player-initiated work; restores it on exit.
class NullSecurityContextScope {
 public:
  explicit NullSecurityContextScope(SecurityContextTable* table);
  ~NullSecurityContextScope();
  NullSecurityContextScope(const NullSecurityContextScope&) = delete;
  NullSecurityContextScope& operator=(const NullSecurityContextScope&) = delete;

 private:
  SecurityContextTable* table_;
  GCRoot<SecurityContext> previous_;
  GCRoot<SecurityContext> previousSecond_;
};

}  // namespace tq
