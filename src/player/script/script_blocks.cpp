// Script blocks and symbol classes of the player's movies: the timeline
// decodes a frame's tags and calls these (through the player). Every block
// is a stub naming a precompiled record, read into the movie's own domain;
// real bytecode never runs (the main player says so once per process).
#include <algorithm>
#include <atomic>
#include <string>

#include "player/core/player/core_player.h"
#include "netbase/security/context_table.h"
#include "netbase/security/sandbox.h"
#include "player/core/player/platform_player.h"
#include "player/core/runtime/app_runtime.h"
#include "stage/list/display_node.h"
#include "player/movie/timeline/display_list_ops.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/script/player_script_core.h"
#include "player/script/queued_work.h"
#include "player/script/scene_data.h"
#include "vm/core/domains/domain.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/method_env.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/pool/type_env.h"
#include "vm/core/traits/traits.h"
#include "vm/exec/loader/script_init.h"
#include "vm/builtins/bytearray/byte_array_object.h"

namespace tq {

// The code context of a movie's scripts: the VM reads the compatibility
// set from its second word (after the object's table pointer).
class PlayerCodeContext final : public GCTraceableObject {
 public:
  bool gcTrace(Collector* c, size_t) override {
    compatibility.trace(c);
    domainEnv.trace(c);
    security.trace(c);
    return false;
  }
  GCMember<CompatibilityFlags> compatibility;
  GCMember<DomainEnv> domainEnv;
  GCMember<SecurityContext> security;  // null until the movie's is known
};
static_assert(sizeof(GCMember<CompatibilityFlags>) == sizeof(void*));

// What the core keeps of a movie with script blocks.
class MovieScripts final : public GCTraceableObject {
 public:
  explicit MovieScripts(Collector* c) : pending(c), entries(c), boundClasses(c), assetStores(c) {}
  ~MovieScripts() override {
    if (movie) movie->release();
  }
  bool gcTrace(Collector* c, size_t) override {
    toplevel.trace(c);
    domainEnv.trace(c);
    rootClass.trace(c);
    rootObject.trace(c);
    context.trace(c);
    sceneData.trace(c);
    pending.trace(c);
    entries.trace(c);
    boundClasses.trace(c);
    assetStores.trace(c);
    loaderInfo.trace(c);
    loadedInto.trace(c);
    return false;
  }
  // The movie, weakly: a movie that has gone (and any later one at its
  // address) is not this record's.
  TimelineHandle* movie = nullptr;
  GCMember<Toplevel> toplevel;
  GCMember<DomainEnv> domainEnv;
  // The movie's root: the class bound to it (symbol 0, a document class
  // handed over), its script object once made (both counted), and its
  // construction marks (script_work's queued and run bits). Kept here, not
  // on the root display object: a movie may have none (no stage), and a
  // document class handed over replaces the one it has.
  GCMemberRC<ClassClosure> rootClass;
  GCMemberRC<ScriptObject> rootObject;
  uint32_t rootWork = 0;
  bool defaultRootClass = false;  // the root movie's: MovieClip unless bound
  GCMember<PlayerCodeContext> context;
  GCMember<SceneLabelData> sceneData;  // null: no scene named
  // The movie's own loader info (the root's; a loaded movie's is its
  // Loader's), made by the display classes on first request.
  GCMemberRC<ScriptObject> loaderInfo;
  PointerList<ScriptEnv> pending;  // entry scripts to run
  PointerList<ScriptEnv> entries;  // every loaded block's entry script
  // The class-binding table: a character id per class, and the copy of a
  // binary-data character's bytes its byte arrays view (made on first use).
  PointerList<ClassClosure> boundClasses;
  // Counted: a copy whose count fell to zero would be freed by the
  // zero-count reap while the list still named it.
  CountedPointerList<ScriptObject> assetStores;
  std::vector<uint16_t> boundIds;
  TypeEnv* typeEnv = nullptr;      // owned by the core
  int32_t apiIndex = -1;           // the toplevel's index in the core
  // The existing domain the movie was loaded into (null: its own alone).
  GCMember<DomainEnv> loadedInto;
};

// A loaded movie's domain, chosen by its loader before its first block.
class MovieDomainChoice final : public GCTraceableObject {
 public:
  ~MovieDomainChoice() override {
    if (movie) movie->release();
  }
  bool gcTrace(Collector* c, size_t) override {
    domain.trace(c);
    return false;
  }
  TimelineHandle* movie = nullptr;  // counted (one count per getHandle)
  GCMember<DomainEnv> domain;
  bool into = false;
};

namespace {

std::atomic<bool> uncompiledAlertShown{false};

constexpr const char* kUncompiledTitle = "Uncompiled Script";
constexpr const char* kUncompiledMessage =
    "This application tried to run script code that was not compiled ahead of time, "
    "which this runtime cannot run. See the help of the tool that made it for how to compile it.";

}  // namespace

void PlayerScriptCore::resetUncompiledAlertForTest() { uncompiledAlertShown.store(false); }

MovieScripts* PlayerScriptCore::movieScripts(LoadedMovie* movie, bool make) {
  for (uint32_t i = 0; i < movieScripts_.length();) {
    MovieScripts* m = movieScripts_.get(i);
    TimelineThread* t = m->movie ? m->movie->timeline() : nullptr;
    if (!t) {
      // Its movie has gone: the record goes with it, while code the movie
      // defined (and which holds its context) may still run.
      retiredCodeContexts_.removeCollected();
      if (PlayerCodeContext* context = m->context.get()) retiredCodeContexts_.add(context);
      movieScripts_.removeAt(i);
      continue;
    }
    if (t == movie) return m;
    ++i;
  }
  if (!make || !movie) return nullptr;
  Collector* c = collector();
  auto* m = new (c, kGCTracedObjectFlags) MovieScripts(c);
  m->movie = movie->getHandle();
  Toplevel* top = createPlayerToplevel();
  m->toplevel.set(c, m, top);
  m->apiIndex = playerToplevelIndex(top);
  // The movie's domain sits over the API library's (else the builtin one),
  // or over the domain its loader chose.
  DomainEnv* base = top->builtinEnv()->domainEnv();
  Domain* baseDomain = static_cast<Domain*>(const_cast<void*>(builtinDomain()));
  if (AbcEnv* api = apiEnvs_.get(uint32_t(m->apiIndex))) {
    base = api->domainEnv();
    baseDomain = api->pool()->domain();
  }
  DomainEnv* system = base;
  bool chosenByLoader = false;
  for (uint32_t i = 0; i < movieDomainChoices_.length(); ++i) {
    MovieDomainChoice* choice = movieDomainChoices_.get(i);
    if (choice->movie->timeline() != movie) continue;
    if (DomainEnv* chosen = choice->domain.get()) {
      base = chosen;
      baseDomain = chosen->domain();
      chosenByLoader = true;
      if (choice->into) m->loadedInto.set(c, m, chosen);
    }
    movieDomainChoices_.removeAt(i);
    break;
  }
  bool extensionLibrary = false;
  if (movie != player_->rootTimeline())
    for (const auto& [handle, facts] : movieFacts_)
      if (handle->timeline() == movie) extensionLibrary = facts.nativeExtensionLibrary;
  // A package loaded once the root movie's domain exists publishes its
  // classes into that domain; one loaded before it (at start-up) sits
  // under the root's domain instead.
  MovieScripts* rootScripts = extensionLibrary ? movieScripts(player_->rootTimeline(), false) : nullptr;
  if (!chosenByLoader && rootScripts && rootScripts->domainEnv.get()) {
    base = rootScripts->domainEnv.get();
    baseDomain = base->domain();
    m->loadedInto.set(c, m, base);
  } else if (!chosenByLoader && extensionDomains_.length() &&
             (extensionLibrary || movie == player_->rootTimeline())) {
    base = extensionDomains_.get(extensionDomains_.length() - 1);
    baseDomain = base->domain();
  }
  Domain* domain = Domain::create(c, baseDomain);
  movieTypeEnvs_.push_back(std::make_unique<TypeEnv>(this, domain));
  m->typeEnv = movieTypeEnvs_.back().get();
  // Under another movie's domain the library's classes are still this
  // toplevel's own.
  m->domainEnv.set(c, m, base == system ? DomainEnv::create(c, domain, base) : DomainEnv::createOver(c, domain, base, system));
  auto* context = new (c, kGCTracedObjectFlags) PlayerCodeContext();
  context->compatibility.set(c, context, createCompatibility(movie->movieVersion()));
  context->domainEnv.set(c, context, m->domainEnv.get());
  if (movie == player_->rootTimeline()) {
    m->defaultRootClass = true;
    // The core's XML insertions of the oldest content look at this.
    setRootMovieAboveVersion9(movie->movieVersion() > 9);
    // The context the root movie was bound to, else the runtime's.
    if (SecurityContext* bound = player_->rootSecurityContext())
      context->security.set(c, context, bound);
    else if (player_->runtime())
      context->security.set(c, context, player_->runtime()->rootContentContext());
  }
  m->context.set(c, m, context);
  movieScripts_.add(m);
  if (extensionLibrary) extensionDomains_.add(m->domainEnv.get());
  return m;
}

MovieScripts* PlayerScriptCore::movieScriptsOfContext(void* context) {
  // Only movie code carries a context here: the builtin and API code run
  // without one.
  for (uint32_t i = 0; i < movieScripts_.length(); ++i)
    if (movieScripts_.get(i)->context.get() == context) return movieScripts_.get(i);
  return nullptr;
}

DomainEnv* PlayerScriptCore::movieDomainEnvOfContext(void* context) {
  if (MovieScripts* m = movieScriptsOfContext(context)) return m->domainEnv.get();
  PlayerCodeContext* retired = retiredCodeContext(context);
  return retired ? retired->domainEnv.get() : nullptr;
}

PlayerCodeContext* PlayerScriptCore::retiredCodeContext(void* context) {
  // Compared by address only: a listed context is alive (its code holds
  // it), so no other context stands at its address.
  if (!context) return nullptr;
  for (uint32_t i = 0; i < retiredCodeContexts_.length(); ++i)
    if (PlayerCodeContext* c = retiredCodeContexts_.get(i); c == context) return c;
  return nullptr;
}

void PlayerScriptCore::chooseMovieDomain(LoadedMovie* movie, DomainEnv* domain, bool into) {
  if (!movie || !domain) return;
  // Chosen anew, or dropped with movies that have gone.
  for (uint32_t i = 0; i < movieDomainChoices_.length();) {
    TimelineThread* t = movieDomainChoices_.get(i)->movie->timeline();
    if (!t || t == movie) {
      movieDomainChoices_.removeAt(i);
      continue;
    }
    ++i;
  }
  Collector* c = collector();
  auto* choice = new (c, kGCTracedObjectFlags) MovieDomainChoice();
  choice->movie = movie->getHandle();
  if (!choice->movie) return;
  choice->domain.set(c, choice, domain);
  choice->into = into;
  movieDomainChoices_.add(choice);
}

void PlayerScriptCore::importRefused(LoadedMovie* movie, const std::string& text) {
  if (importRefusalDispatch_ && importRefusalDispatch_(this, movie, text)) return;
  // Nobody can hear it: the line an unheard security error prints.
  traceText("Error #2044: Unhandled securityError:. text=Error #2125: " + text);
}

void PlayerScriptCore::setMovieSecurityContext(LoadedMovie* movie, SecurityContext* security, bool make) {
  if (MovieScripts* m = movieScripts(movie, make)) m->context->security.set(collector(), m->context.get(), security);
}

void* PlayerScriptCore::movieCodeContext(LoadedMovie* movie) {
  MovieScripts* m = movieScripts(movie, false);
  return m ? m->context.get() : nullptr;
}

SecurityContext* PlayerScriptCore::securityContextOfCode(void* context) {
  MovieScripts* m = context ? movieScriptsOfContext(context) : nullptr;
  if (m) return m->context->security.get();
  PlayerCodeContext* retired = retiredCodeContext(context);
  return retired ? retired->security.get() : nullptr;
}

GCTraceableObject* PlayerScriptCore::codeContextObject(void* context) {
  MovieScripts* m = context ? movieScriptsOfContext(context) : nullptr;
  return m ? m->context.get() : retiredCodeContext(context);
}

PlayerScriptCore::RunAsCode::RunAsCode(PlayerScriptCore* core, GCTraceableObject* codeContext) {
  if (!codeContext) return;
  // The record stays alive while its holder does, so no later movie's
  // context can stand at its address; a movie that has gone answers its
  // context only while code of its own still holds it.
  frame_.emplace(core, reinterpret_cast<uintptr_t>(codeContext) | CallFrameLink::kHostContextBit);
  SecurityContext* security = core->securityContextOfCode(codeContext);
  if (security && security->table())
    security_ = std::make_unique<SecurityContextScope>(security->table(), security);
}

PlayerScriptCore::RunAsCode::~RunAsCode() = default;

TimelineThread* PlayerScriptCore::movieOfCode(void* context) {
  MovieScripts* m = context ? movieScriptsOfContext(context) : nullptr;
  return m && m->movie ? m->movie->timeline() : nullptr;
}

bool PlayerScriptCore::isApplicationContent() {
  void* context = currentCodeContext();
  if (!context) return true;  // no movie code runs: the runtime's own
  SecurityContext* security = securityContextOfCode(context);
  if (!security) return false;
  int32_t kind = security->sandboxType();
  return kind == kSandboxApplication || kind == kSandboxRuntime;
}

std::string PlayerScriptCore::currentContentUrl() {
  void* context = currentCodeContext();
  SecurityContext* security = context ? securityContextOfCode(context) : nullptr;
  if (!security) return std::string();
  const char* text = security->rootUrl().url.text();
  return text ? std::string(text) : std::string();
}

bool PlayerScriptCore::isUserInitiatedOrPrivileged() {
  return (player() && player()->handlingUserEvent()) || isTrustedCode();
}

bool PlayerScriptCore::isTrustedCode() {
  void* context = currentCodeContext();
  if (!context) return true;  // no movie code runs: the runtime's own
  SecurityContext* security = securityContextOfCode(context);
  if (!security) return false;
  int32_t kind = security->sandboxType();
  if (kind == kSandboxLocalTrusted || kind == kSandboxApplication) return true;
  // The runtime's own code: its privileged domain.
  SandboxDomain* domain = security->effectiveDomain();
  return kind == kSandboxRuntime || security->isPrivileged() || (domain && domain->runtimePrivileges);
}

Toplevel* PlayerScriptCore::movieToplevel(LoadedMovie* movie) {
  MovieScripts* m = movieScripts(movie, false);
  return m ? m->toplevel.get() : nullptr;
}

ScriptObject* PlayerScriptCore::movieLoaderInfo(LoadedMovie* movie) {
  MovieScripts* m = movieScripts(movie, false);
  return m ? m->loaderInfo.get() : nullptr;
}

bool PlayerScriptCore::setMovieLoaderInfo(LoadedMovie* movie, ScriptObject* info) {
  MovieScripts* m = movieScripts(movie, false);
  if (!m) return false;
  m->loaderInfo = info;
  return true;
}

LoadedMovie* PlayerScriptCore::movieOfToplevel(Toplevel* toplevel) {
  for (uint32_t i = 0; toplevel && i < movieScripts_.length(); ++i) {
    MovieScripts* m = movieScripts_.get(i);
    TimelineThread* t = m->movie ? m->movie->timeline() : nullptr;
    if (t && m->toplevel.get() == toplevel) return static_cast<LoadedMovie*>(t);
  }
  return nullptr;
}

DomainEnv* PlayerScriptCore::movieDomainEnv(LoadedMovie* movie) {
  MovieScripts* m = movieScripts(movie, false);
  return m ? m->domainEnv.get() : nullptr;
}

ClassClosure* PlayerScriptCore::movieRootClass(LoadedMovie* movie) {
  MovieScripts* m = movieScripts(movie, false);
  return m ? m->rootClass.get() : nullptr;
}

ScriptObject* PlayerScriptCore::movieRootObject(LoadedMovie* movie) {
  MovieScripts* m = movieScripts(movie, false);
  return m ? m->rootObject.get() : nullptr;
}

bool PlayerScriptCore::movieRootConstructionPending(LoadedMovie* movie) {
  MovieScripts* m = movieScripts(movie, false);
  return m && (m->rootWork & script_work::kQueuedForConstruction) && !(m->rootWork & script_work::kConstructionRun);
}

bool otherLevelsInUse(const int32_t* levels, size_t count) {
  constexpr int32_t kReserved = 0x7EFFFFFD;
  for (size_t i = 0; i < count; ++i)
    if (levels[i] != 0 && (levels[i] < kReserved || levels[i] > kReserved + 2)) return true;
  return false;
}

bool scriptBlocksIgnored(const MovieScriptFacts& f, bool otherLevels) {
  if (otherLevels) return true;
  if (f.isRoot) return false;
  if (f.resolvedUrl) return !f.hasApplicationDomain;
  if (f.level != 0) return true;
  if (f.preloaded || f.nativeExtensionLibrary) return false;
  return !f.hasLoaderRecord;
}

void PlayerScriptCore::setMovieScriptFacts(LoadedMovie* movie, const MovieScriptFacts& facts) {
  for (auto& [handle, known] : movieFacts_)
    if (handle->timeline() == movie) {
      known = facts;
      return;
    }
  if (TimelineHandle* handle = movie->getHandle()) movieFacts_.emplace_back(handle, facts);
}

bool PlayerScriptCore::scriptBlocksEnabled(TimelineThread& timeline) {
  LoadedMovie* movie = timeline.movie();
  if (!movie || !movie->script3() || shuttingDown_) return false;
  MovieScriptFacts facts;
  facts.isRoot = movie == player_->rootTimeline();
  if (!facts.isRoot) {
    // Records of movies that have gone are dropped on the way.
    for (size_t i = 0; i < movieFacts_.size();) {
      TimelineThread* t = movieFacts_[i].first->timeline();
      if (!t) {
        movieFacts_[i].first->release();
        movieFacts_.erase(movieFacts_.begin() + ptrdiff_t(i));
        continue;
      }
      if (t == movie) facts = movieFacts_[i].second;
      ++i;
    }
  }
  return !scriptBlocksIgnored(facts, otherLevelsInUse_);
}

namespace {

// A block is read once per core, into the domain of the movie that brought
// it first: a later movie carrying the same block defines its names in its
// own domain too (where its domain's bases do not define them already).
void adoptBlockDefinitions(Domain* own, ConstantPool* pool) {
  Domain* first = pool->definitions()->domain();
  if (!first || first == own) return;
  ScriptTable* scripts = first->namedScripts();
  for (int32_t p = scripts->next(0); p; p = scripts->next(p)) {
    MethodInfo* script = scripts->valueAt(p);
    if (!script || script->pool() != pool) continue;
    if (!lookupScriptInDomain(own, scripts->nameAt(p), scripts->namespaceAt(p), false))
      own->namedScripts()->put(scripts->nameAt(p), scripts->namespaceAt(p), script);
  }
  TraitsTable* types = first->namedTraits();
  for (int32_t p = types->next(0); p; p = types->next(p)) {
    Traits* t = types->valueAt(p);
    if (!t || t->pool() != pool) continue;
    if (!lookupClassInDomain(own, types->nameAt(p), types->namespaceAt(p), false))
      own->namedTraits()->put(types->nameAt(p), types->namespaceAt(p), t);
  }
}

// A movie loaded into an existing domain: what its own domain defines and
// that domain lacks is defined there, found through the movie's script
// environments (the first definition of a name stays).
void publishDefinitions(DomainEnv* own, DomainEnv* into) {
  Domain* from = own->domain();
  Domain* to = into->domain();
  ScriptTable* scripts = from->namedScripts();
  for (int32_t p = scripts->next(0); p; p = scripts->next(p)) {
    MethodInfo* script = scripts->valueAt(p);
    if (!script || lookupScriptInDomain(to, scripts->nameAt(p), scripts->namespaceAt(p), false)) continue;
    MethodEnv* env = own->lookupScriptEnvironment(script, nullptr);
    if (!env) continue;
    to->namedScripts()->put(scripts->nameAt(p), scripts->namespaceAt(p), script);
    into->registerScriptEnvironment(script, env);
  }
  TraitsTable* types = from->namedTraits();
  for (int32_t p = types->next(0); p; p = types->next(p)) {
    Traits* t = types->valueAt(p);
    if (t && !lookupClassInDomain(to, types->nameAt(p), types->namespaceAt(p), false))
      to->namedTraits()->put(types->nameAt(p), types->namespaceAt(p), t);
  }
}

}  // namespace

void PlayerScriptCore::loadScriptBlock(TimelineThread& timeline, const uint8_t* data, uint32_t length,
                                       bool queue) {
  MovieScripts* m = movieScripts(timeline.movie(), true);
  Toplevel* top = m->toplevel.get();
  // An unmatched stub (or an empty block) is VerifyError 1107, reported
  // here; the next block is still processed.
  runGuarded(top, [&] {
    ScriptEnv* entry = loadAndInitBlock(m->typeEnv, {data, length}, top, m->domainEnv.get(),
                                        m->context.get(), defaultApiVersion(), nullptr);
    if (!entry) return;
    // The block's code keeps its context: classes it defines in a domain
    // that outlives the movie still run as this movie's code.
    entry->abcEnv()->holdCodeContext(m->context.get());
    adoptBlockDefinitions(m->domainEnv->domain(), entry->abcEnv()->pool());
    if (DomainEnv* into = m->loadedInto.get()) publishDefinitions(m->domainEnv.get(), into);
    m->entries.add(entry);
    if (queue) m->pending.add(entry);
  });
}

void PlayerScriptCore::uncompiledScriptBlock(TimelineThread&) {
  if (!primordial_ || uncompiledAlertShown.exchange(true)) return;
  if (PlatformPlayer* platform = player_->platform()) platform->showAlert(kUncompiledTitle, kUncompiledMessage);
}

void PlayerScriptCore::runQueuedScripts(TimelineThread& timeline) {
  MovieScripts* m = movieScripts(timeline.movie(), false);
  if (!m) return;
  while (m->pending.length() > 0) {
    ScriptEnv* entry = m->pending.get(0);
    m->pending.removeAt(0);
    runGuarded(m->toplevel.get(), [&] { entry->initGlobal(); });
  }
}

ClassClosure* PlayerScriptCore::findMovieClass(MovieScripts* m, const char* name, uint32_t length) {
  std::string text(name, length);
  size_t dot = text.rfind('.');
  std::string pkg = dot == std::string::npos ? "" : text.substr(0, dot);
  std::string local = dot == std::string::npos ? text : text.substr(dot + 1);
  Multiname mn(m->typeEnv->internNamespace(Namespace::kNamespace, pkg), m->typeEnv->intern(local));
  Toplevel* top = m->toplevel.get();
  for (uint32_t i = 0; i < m->entries.length(); ++i) {
    ScriptObject* global = m->entries.get(i)->finddef(mn);
    if (!global) continue;
    Atom value = top->getProperty(global->toAtom(), mn, global->vtable());
    if (!atomIsObject(value) || atomIsNull(value)) return nullptr;
    auto* o = static_cast<ScriptObject*>(atomPointer(value));
    return o->traits()->kind() == TraitsKind::Class ? static_cast<ClassClosure*>(o) : nullptr;
  }
  return nullptr;
}

namespace {

// Kinds a class can be bound to: shapes to morph shapes, texts, video,
// bitmaps (12) and binary data (13).
bool kindTakesClass(uint8_t kind) { return kind <= 7 || kind == 9 || kind == 10 || kind == 12 || kind == 13; }

}  // namespace

void PlayerScriptCore::bindCharacterClass(MovieScripts* m, TimelineThread& timeline, uint16_t id,
                                          ClassClosure* cls) {
  const CharacterDef* def = timeline.movie()->findCharacterById(id);
  if (def && def->kind == CharacterDef::kAlias) def = reinterpret_cast<const CharacterDef*>(def->data);
  // A symbol naming no character binds nothing (it never stands for the
  // root, whose class only id 0 names).
  if (!def) return;
  if (!kindTakesClass(def->kind)) {
    player_->abort();
    throwPlayerError(m->toplevel.get(), api_classes::kInvalidQpvError, 2136, false);
  }
  // The first binding wins each way: lookups by id and by class take the
  // earliest matching entry, so a pair is kept while it adds a side that
  // had none (a bound character's second class still finds the character).
  bool idBound = false, classBound = false;
  for (size_t i = 0; i < m->boundIds.size(); ++i) {
    idBound = idBound || m->boundIds[i] == id;
    classBound = classBound || m->boundClasses.get(uint32_t(i)) == cls;
  }
  if (idBound && classBound) return;
  m->boundIds.push_back(id);
  m->boundClasses.add(cls);
  m->assetStores.add(nullptr);
}

ClassClosure* PlayerScriptCore::boundClass(LoadedMovie* movie, uint16_t id) {
  MovieScripts* m = movieScripts(movie, false);
  if (!m) return nullptr;
  for (size_t i = 0; i < m->boundIds.size(); ++i)
    if (m->boundIds[i] == id) return m->boundClasses.get(uint32_t(i));
  return nullptr;
}

const CharacterDef* PlayerScriptCore::findLinkedCharacterForClass(Toplevel* top, Traits* instanceTraits,
                                                                  int wantedKind) {
  for (uint32_t i = 0; i < movieScripts_.length(); ++i) {
    MovieScripts* m = movieScripts_.get(i);
    if (!m || m->toplevel.get() != top || m->boundIds.empty() || !m->movie || !m->movie->timeline()) continue;
    auto* movie = static_cast<LoadedMovie*>(m->movie->timeline());
    // The class, then its bases: the first bound one decides.
    for (Traits* t = instanceTraits; t; t = t->base()) {
      for (size_t k = 0; k < m->boundIds.size(); ++k) {
        ClassClosure* cls = m->boundClasses.get(uint32_t(k));
        if (!cls || cls->traits()->instanceTraits() != t) continue;
        const CharacterDef* def = movie->findCharacterById(m->boundIds[k]);
        if (def && def->kind == CharacterDef::kAlias) def = reinterpret_cast<const CharacterDef*>(def->data);
        if (!def) continue;
        if (wantedKind == -1) return def;
        const int kind = def->kind == kCharSpriteAlt ? int(kCharSprite) : int(def->kind);
        if (kind == wantedKind) return def;
        player_->abort();
        throwPlayerError(top, api_classes::kInvalidQpvError, 2136, false);
      }
    }
  }
  return nullptr;
}

bool PlayerScriptCore::isClassBoundInMovie(LoadedMovie* movie, Traits* instanceTraits) {
  MovieScripts* m = movieScripts(movie, false);
  if (!m || m->boundIds.empty()) return false;
  for (Traits* t = instanceTraits; t; t = t->base())
    for (size_t k = 0; k < m->boundIds.size(); ++k) {
      ClassClosure* cls = m->boundClasses.get(uint32_t(k));
      if (!cls || cls->traits()->instanceTraits() != t) continue;
      const CharacterDef* def = movie->findCharacterById(m->boundIds[k]);
      if (def && def->kind == CharacterDef::kAlias) def = reinterpret_cast<const CharacterDef*>(def->data);
      if (def) return true;
    }
  return false;
}

ClassClosure* PlayerScriptCore::classBoundToCharacter(LoadedMovie* movie, const CharacterDef* character) {
  MovieScripts* m = movieScripts(movie, false);
  if (!m || !character) return nullptr;
  for (size_t i = 0; i < m->boundIds.size(); ++i) {
    const CharacterDef* def = movie->findCharacterById(m->boundIds[i]);
    if (def && def->kind == CharacterDef::kAlias) def = reinterpret_cast<const CharacterDef*>(def->data);
    if (def == character) return m->boundClasses.get(uint32_t(i));
  }
  return nullptr;
}

LoadedMovie* PlayerScriptCore::boundCharacterOf(Toplevel* top, Traits* instance, int kind, uint16_t* id) {
  MovieScripts* m = nullptr;
  for (uint32_t i = 0; i < movieScripts_.length() && !m; ++i)
    if (movieScripts_.get(i)->toplevel.get() == top) m = movieScripts_.get(i);
  if (!m || m->boundIds.empty() || !m->movie || !m->movie->timeline()) return nullptr;
  auto* movie = static_cast<LoadedMovie*>(m->movie->timeline());
  // The class or the nearest base bound to such a character.
  for (Traits* t = instance; t; t = t->base()) {
    for (size_t i = 0; i < m->boundIds.size(); ++i) {
      if (m->boundClasses.get(uint32_t(i))->traits()->instanceTraits() != t) continue;
      const CharacterDef* def = movie->findCharacterById(m->boundIds[i]);
      if (def && def->kind == CharacterDef::kAlias) def = reinterpret_cast<const CharacterDef*>(def->data);
      if (!def || def->kind != kind) continue;
      *id = def->id;
      return movie;
    }
  }
  return nullptr;
}

ScriptObject* PlayerScriptCore::assetStoreFor(MovieScripts* m, size_t index, const CharacterDef* def,
                                              const uint8_t** data, uint32_t* size) {
  auto* store = static_cast<ByteArrayObject*>(m->assetStores.get(uint32_t(index)));
  if (!store) {
    // A copy: the array's view outlives neither the core nor, through
    // this copy, the movie's image.
    store = byteArrayClassOf(m->toplevel.get())->constructNoArgs();
    if (def->data && def->dataLength > 0) store->bytes().write(def->data, uint32_t(def->dataLength));
    m->assetStores.set(uint32_t(index), store);
  }
  *data = store->bytes().readableData();
  *size = store->bytes().length();
  return store;
}

ScriptObject* PlayerScriptCore::binaryAssetFor(ClassClosure* cls, const uint8_t** data, uint32_t* size, bool anyKind) {
  Toplevel* top = cls->toplevel();
  MovieScripts* m = nullptr;
  for (uint32_t i = 0; i < movieScripts_.length() && !m; ++i)
    if (movieScripts_.get(i)->toplevel.get() == top) m = movieScripts_.get(i);
  if (!m || m->boundIds.empty() || !m->movie || !m->movie->timeline()) return nullptr;
  auto* movie = static_cast<LoadedMovie*>(m->movie->timeline());
  // The class or the nearest base bound to binary data (or, with anyKind,
  // to a character other than a bitmap).
  for (Traits* t = cls->traits()->instanceTraits(); t; t = t->base()) {
    for (size_t i = 0; i < m->boundIds.size(); ++i) {
      if (m->boundClasses.get(uint32_t(i))->traits()->instanceTraits() != t) continue;
      const CharacterDef* def = movie->findCharacterById(m->boundIds[i]);
      if (def && def->kind == CharacterDef::kAlias) def = reinterpret_cast<const CharacterDef*>(def->data);
      if (!def || def->kind == CharacterDef::kAlias) continue;
      if (anyKind ? def->kind == kCharBitmap : def->kind != kCharBinary) continue;
      return assetStoreFor(m, i, def, data, size);
    }
  }
  return nullptr;
}

bool PlayerScriptCore::findResource(ClassClosure* cls, ResourceFound* found) {
  Toplevel* top = cls->toplevel();
  // The class, then its bases: the nearest bound one decides. For each,
  // the class's own movie first, then every other loaded movie in load
  // order (a library's class may be bound by the movie that uses it).
  for (Traits* t = cls->traits()->instanceTraits(); t; t = t->base()) {
    for (int pass = 0; pass < 2; ++pass) {
      for (uint32_t k = 0; k < movieScripts_.length(); ++k) {
        MovieScripts* m = movieScripts_.get(k);
        if (!m || (m->toplevel.get() == top) != (pass == 0)) continue;
        if (m->boundIds.empty() || !m->movie || !m->movie->timeline()) continue;
        auto* movie = static_cast<LoadedMovie*>(m->movie->timeline());
        for (size_t i = 0; i < m->boundIds.size(); ++i) {
          ClassClosure* bound = m->boundClasses.get(uint32_t(i));
          if (!bound || bound->traits()->instanceTraits() != t) continue;
          const CharacterDef* def = movie->findCharacterById(m->boundIds[i]);
          if (def && def->kind == CharacterDef::kAlias) def = reinterpret_cast<const CharacterDef*>(def->data);
          if (!def || def->kind == CharacterDef::kAlias) continue;
          found->movie = movie;
          found->ownMovie = pass == 0;
          found->id = def->id;
          found->bitmap = def->kind == kCharBitmap;
          found->owner = found->bitmap ? nullptr : assetStoreFor(m, i, def, &found->data, &found->size);
          return true;
        }
      }
    }
  }
  return false;
}

namespace {

ScriptObject* embeddedBinaryData(ClassClosure* cls, const uint8_t** data, uint32_t* size) {
  auto* core = dynamic_cast<PlayerScriptCore*>(cls->toplevel()->core());
  return core ? core->binaryAssetFor(cls, data, size) : nullptr;
}

}  // namespace

void PlayerScriptCore::installBinaryAssetHook() { ByteArrayClass::setEmbeddedDataHook(&embeddedBinaryData); }

bool PlayerScriptCore::bindSymbolClass(TimelineThread& timeline, uint16_t id, const char* name,
                                       uint32_t length) {
  MovieScripts* m = movieScripts(timeline.movie(), true);
  Toplevel* top = m->toplevel.get();
  bool bound = false;
  runGuarded(top, [&] {
    ClassClosure* cls = findMovieClass(m, name, length);
    if (!cls) return;
    if (id != 0) {
      bindCharacterClass(m, timeline, id, cls);
      bound = true;
      return;
    }
    if (ClassClosure* sprite = apiPool_ ? apiClass(top, api_classes::kSprite) : nullptr) {
      Traits* base = sprite->traits()->instanceTraits();
      if (!cls->traits()->instanceTraits()->subtypeOf(base)) {
        player_->abort();
        top->throwTypeError(2023, {top->text(std::string(name, length))});
      }
    }
    m->rootClass = cls;
    bound = true;
  });
  return bound;
}

bool PlayerScriptCore::handOverDocument(TimelineThread& timeline, const std::string& className) {
  LoadedMovie* movie = timeline.movie();
  if (!movie || &timeline != movie || timeline.destroyed()) return false;
  MovieScripts* m = movieScripts(movie, false);
  if (!m) return false;
  Toplevel* top = m->toplevel.get();
  // The package ends at the last "::" (else the last "."), as a qualified
  // name is written either way.
  std::string dotted = className;
  if (size_t sep = className.rfind("::"); sep != std::string::npos)
    dotted = className.substr(0, sep) + "." + className.substr(sep + 2);
  const size_t dot = dotted.rfind('.');
  const std::string pkg = dot == std::string::npos ? "" : dotted.substr(0, dot);
  const std::string local = dot == std::string::npos ? dotted : dotted.substr(dot + 1);
  const Multiname name(m->typeEnv->internNamespace(Namespace::kNamespace, pkg), m->typeEnv->intern(local));
  // Asked first without raising: the movie's own lookup names a missing
  // definition as an absent variable, where a class is what was asked for.
  bool defined = false;
  for (uint32_t i = 0; i < m->entries.length() && !defined; ++i)
    defined = lookupScriptInPoolByMultiname(m->entries.get(i)->abcEnv()->pool()->definitions(), name) != nullptr;
  ClassClosure* cls = defined ? findMovieClass(m, dotted.data(), uint32_t(dotted.size())) : nullptr;
  if (!cls) top->throwReferenceErrorForName(1014, name);
  // The old root object leaves the stage with its script object (which
  // keeps its now detached node); the timeline places a new root on its
  // next frame.
  if (DisplayListOps* list = timeline.host() ? timeline.host()->displayList() : nullptr)
    if (timeline.displayObject()) list->removeObjectAtDepth(timeline.renderParent(), timeline.depth());
  timeline.setDisplayObject(nullptr);
  timeline.setFlags(uint16_t(timeline.flags() & ~kTimelineOwnRoot));
  m->rootObject = nullptr;
  m->rootClass = nullptr;
  m->rootWork &= ~(script_work::kQueuedForConstruction | script_work::kConstructionRun);
  timeline.seekFrame(std::min(timeline.currentFrame() + 1, movie->lastCompleteFrame()), false);
  // What that frame bound to the root gives way to the class asked for.
  m->rootClass = cls;
  if (auto* root = static_cast<CoreDisplayObject*>(timeline.displayObject())) {
    constructRoot(m);
    // What the frame placed under the new root is built right after it,
    // as after a frame script (entries leave their slots first, so a
    // construction pass this call runs inside skips them).
    auto underRoot = [root](CoreDisplayObject* n) {
      while (n && n != root) n = n->parent();
      return n == root;
    };
    for (uint32_t k = 0; k < constructionQueue_.length(); ++k) {
      CoreDisplayObject* placed = constructionQueue_.get(k);
      if (!placed || !underRoot(placed)) continue;
      constructionQueue_.set(k, nullptr);
      constructDisplayScriptObject(placed);
    }
  }
  return true;
}

void PlayerScriptCore::frameShown(TimelineThread& timeline) {
  LoadedMovie* movie = timeline.movie();
  if (!movie || &timeline != movie) return;
  MovieScripts* m = movieScripts(movie, false);
  // The root movie's main timeline has an object even when the movie
  // brought no script: its toplevel is made for it here (a movie whose
  // script tags are not acted on gets none).
  if (!m && movie == player_->rootTimeline() && apiPool_ && scriptBlocksEnabled(timeline))
    m = movieScripts(movie, true);
  auto* root = static_cast<CoreDisplayObject*>(timeline.displayObject());
  // Its class is looked up (and made) when the construction runs, under
  // that step's guard.
  const bool hasClass = m && (m->rootClass.get() || (apiPool_ && m->defaultRootClass));
  if (!hasClass) {
    // A loaded movie's root without a document class is made like an
    // object its timeline placed, of the default class, in the same pass
    // as the objects of its first frame and before them (parents first):
    // its named children become its properties. Once: a root whose
    // construction ran is not queued again.
    if (root && movie != player_->rootTimeline() && !(root->scriptWorkFlags() & script_work::kConstructionRun) &&
        scriptBlocksEnabled(timeline))
      objectPlaced(timeline, root);
    return;
  }
  // A root that has its object (made before its class was bound) keeps it.
  if (root && displayScriptObject(root)) return;
  if (!m->rootObject.get() &&
      !(m->rootWork & (script_work::kQueuedForConstruction | script_work::kConstructionRun))) {
    m->rootWork |= script_work::kQueuedForConstruction;
    rootQueue_.add(m);
  }
}

ClassClosure* PlayerScriptCore::rootConstructionClass(MovieScripts* m) {
  if (ClassClosure* bound = m->rootClass.get()) return bound;
  if (!m->defaultRootClass || !apiPool_) return nullptr;
  TimelineThread* t = m->movie ? m->movie->timeline() : nullptr;
  return t && !t->destroyed() ? apiClass(m->toplevel.get(), api_classes::kMovieClip) : nullptr;
}

LoadedMovie* PlayerScriptCore::rootUnderConstruction(ClassClosure** cls) {
  MovieScripts* m = rootUnderConstruction_;
  TimelineThread* t = m && m->movie ? m->movie->timeline() : nullptr;
  if (!t || t->destroyed()) return nullptr;
  *cls = rootConstructionClass(m);
  return static_cast<LoadedMovie*>(t);
}

bool PlayerScriptCore::rootConstructionDue(MovieScripts* m) {
  TimelineThread* t = m->movie ? m->movie->timeline() : nullptr;
  if (player_->abortState() != 0 || m->rootObject.get() || !t || t->destroyed()) return false;
  // The default class is made later, under the construction's guard.
  if (!m->rootClass.get() && !(apiPool_ && m->defaultRootClass)) return false;
  // Once: a constructor that threw is reported, not run again each frame.
  m->rootWork |= script_work::kConstructionRun;
  return true;
}

void PlayerScriptCore::constructRootUnguarded(MovieScripts* m) {
  ConstructionMark mark(*this, m, nullptr);
  ClassClosure* cls = rootConstructionClass(m);
  Atom argv[1] = {kNullObjectAtom};
  Atom made = cls ? cls->construct(0, argv) : kNullObjectAtom;
  if (!atomIsObject(made) || atomIsNull(made)) return;
  auto* object = static_cast<ScriptObject*>(atomPointer(made));
  m->rootObject = object;
  Toplevel* top = object->toplevel();
  if (apiPool_ && playerToplevelIndex(top) >= 0) {
    // A class linked to a symbol must make display objects.
    ClassClosure* display = apiClass(top, api_classes::kDisplayObject);
    if (top->instanceOf(made, display->toAtom()) != kTrueAtom) {
      m->rootObject = nullptr;
      top->throwTypeError(2022, {object->traits()->name()});
    }
    // A root whose class is a Sprite but no MovieClip does not play its
    // frames.
    ClassClosure* clip = apiClass(top, api_classes::kMovieClip);
    if (top->instanceOf(made, clip->toAtom()) != kTrueAtom)
      if (TimelineThread* t = m->movie->timeline()) t->stop();  // gone if the constructor unloaded it
  }
  // An abort during the constructor ends the player's script work: an
  // uncatchable exception to the player's entry, where the abort is acted
  // on (never the collector's out-of-memory path).
  if (player_->abortState() != 0) throwUncatchable();
}

void PlayerScriptCore::constructRoot(MovieScripts* m) {
  if (!rootConstructionDue(m)) return;
  TryFrame frame;
  frame.beginTry(this);
  try {
    constructRootUnguarded(m);
    frame.endTry();
  } catch (const ScriptException& x) {
    reportCaughtError(frame, x);
  }
}

void PlayerScriptCore::constructQueuedRoots() {
  // Each entry leaves its slot (and its queued mark) before it runs; roots
  // queued meanwhile run in the same pass, after the others.
  for (uint32_t i = 0; i < rootQueue_.length(); ++i) {
    MovieScripts* m = rootQueue_.get(i);
    if (!m) continue;
    rootQueue_.set(i, nullptr);
    m->rootWork &= ~script_work::kQueuedForConstruction;
    constructRoot(m);
  }
  rootQueue_.setLength(0);
}

void PlayerScriptCore::sceneAndLabelData(TimelineThread& timeline, const uint8_t* data,
                                         uint32_t length) {
  if (!scriptBlocksEnabled(timeline)) return;
  MovieScripts* m = movieScripts(timeline.movie(), true);
  Collector* c = collector();
  auto* d = new (c, kGCTracedObjectFlags) SceneLabelData(c);
  if (!d->read(this, data, length, timeline.frameCount())) player_->abort();
  m->sceneData.set(c, m, d->sceneCount() ? d : nullptr);
}

SceneLabelData* PlayerScriptCore::sceneData(LoadedMovie* movie) {
  MovieScripts* m = movieScripts(movie, false);
  return m ? m->sceneData.get() : nullptr;
}

}  // namespace tq

namespace tq {

namespace {

// The player's empty shape: a shape definition body of the reserved id
// (little-endian), empty bounds (a zero bit count), no fill or line styles,
// zero style index bits and the end record. Static: definitions point into
// their movie's image and are never freed by the dictionary.
constexpr uint8_t kEmptyShapeBody[] = {0xf8, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint16_t kDefineShapeTag = 2;

}  // namespace

const CharacterDef* PlayerScriptCore::scriptMadeShapeCharacter(Toplevel* toplevel) {
  void* context = currentCodeContext();
  auto* movie = dynamic_cast<LoadedMovie*>(movieOfCode(context));
  if (!movie) return nullptr;
  CharacterDef* def = movie->findCharacterById(kEmptyShapeCharacterId);
  if (!def) {
    def = movie->defineCharacter(kEmptyShapeCharacterId);
    def->kind = kCharShape;
    def->tagCode = kDefineShapeTag;
    def->body = kEmptyShapeBody;
    def->bodyLength = int32_t(sizeof kEmptyShapeBody);
    return def;
  }
  if (def->kind == kCharShape) return def;
  // The movie defined the reserved id as something else.
  player_->abort();
  SecurityContext* caller = securityContextOfCode(context);
  const char* url = caller && caller->loadedUrl.url.text() ? caller->loadedUrl.url.text() : "";
  ClassClosure* cls = apiClass(toplevel, api_classes::kInvalidQpvError);
  if (!cls) cls = toplevel->builtinClass(builtin_classes::kError);
  Atom argv[3] = {kNullObjectAtom, formatErrorMessage(2136, {newStringUTF8(url)})->toAtom(), atomFromInt32(2136)};
  throwException(Exception::create(this, cls->construct(2, argv)));
}

void PlayerScriptCore::bindScriptMadeShape(Toplevel* toplevel, ScriptObject* shape) {
  // The timeline's shape already has its node, which takes the object when
  // the constructor returns: the first shape made while a shape node is
  // under construction claims it. A shape made on the way of any other
  // construction (a movie root's included) is script's own.
  if (CoreDisplayObject* placed = nodeUnderConstruction_;
      placed && !displayScriptObject(placed) && !nodeClaimed_ && placed->kind() == DisplayCharacterDef::kShape) {
    nodeClaimed_ = true;
    return;
  }
  const CharacterDef* def = scriptMadeShapeCharacter(toplevel);
  if (def && displayHost_) displayHost_->createCoreDisplayObject(shape, def);
}

}  // namespace tq
