// Import sources (movie_imports.h) and the player's answer to the import
// tags: whether a movie may load the source, the source's load into a
// library movie, and binding each waiting importer when it ends.
#include "player/core/player/movie_imports.h"

#include <algorithm>
#include <cctype>

#include "gc/collector/collector.h"
#include "netbase/security/context_table.h"
#include "netbase/policy/network_access_check.h"
#include "netbase/url/parsed_url.h"
#include "player/core/player/core_player.h"
#include "player/core/player/movie_loads.h"
#include "player/core/player/script_events.h"
#include "player/core/player/url_loading.h"
#include "player/core/security/url_access.h"
#include "player/movie/timeline/action_list.h"
#include "player/movie/timeline/import_binding.h"
#include "player/movie/timeline/loaded_movie.h"

namespace tq {
namespace {

std::string lowerAscii(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

ImportSource::ImportSource(CorePlayer* player, std::string key, LoadedMovie* movie, MovieLoadConsumer* consumer)
    : player_(player),
      key_(std::move(key)),
      movie_(player->collector(), movie),
      consumer_(player->collector(), consumer) {}

ImportSource::~ImportSource() { detach(); }

void ImportSource::detach() {
  if (MovieLoadConsumer* c = consumer_.get()) c->setLoaderSeam(nullptr);
  consumer_ = nullptr;
}

ImportWaiter& ImportSource::addWaiter(LoadedMovie* importer) {
  waiters_.push_back(std::make_unique<ImportWaiter>(player_->collector(), importer));
  return *waiters_.back();
}

void CorePlayer::holdImporterActions(ImportWaiter& waiter) {
  // What the importer queued so far waits with it, so its frame's actions
  // run only once the imported characters exist; the record running now
  // (a script-2 call in progress) stays.
  for (int kind = 0; kind < 4; ++kind) {
    ActionList* list = actionList(ActionListKind(kind));
    if (!list) continue;
    waiter.held[kind] = std::make_unique<GCRoot<ActionList>>(collector_, new (collector_) ActionList());
    list->moveTarget(waiter.movie.get(), *waiter.held[kind]->get(),
                     ActionListKind(kind) == ActionListKind::kActions && script2CallDepth_ > 0);
  }
}

void CorePlayer::releaseImporterActions(ImportWaiter& waiter) {
  for (int kind = 0; kind < 4; ++kind) {
    ActionList* list = actionList(ActionListKind(kind));
    if (!list || !waiter.held[kind]) continue;
    ActionList* held = waiter.held[kind]->get();
    while (QueuedAction* r = held->popFront()) list->append(r);
    waiter.held[kind].reset();
  }
}

void ImportSource::dispatchComplete() { end(true); }

void ImportSource::failWithIOError(int32_t) { end(false); }

void ImportSource::end(bool success) {
  if (ended_) return;
  ended_ = true;
  LoadedMovie* m = movie_.get();
  loaded_ = success && m && m->frameHeaderRead() && m->loadStatus() == 0;
  // A load that ends inside its own start is taken up by the start, inside
  // the importer's tag: its tags must not be run again from here.
  if (!player_->importStarting()) player_->importSourceEnded(*this, nullptr);
}

std::string CorePlayer::importUrl(const LoadedMovie& movie) {
  // The playing root's is the player's; a loaded movie's the one it was
  // asked by.
  const char* root = rootUrlRecord().url.text();
  if (&movie != rootTimeline() && !movie.requestedUrl().empty()) return movie.requestedUrl();
  if (&movie != rootTimeline() && !movie.loaderUrl().empty()) return movie.loaderUrl();
  return root ? root : "";
}

const SecurityContext* CorePlayer::importContext(LoadedMovie& movie) {
  if (&movie == rootTimeline() || movie.requestedUrl().empty()) return rootSecurityContext();
  const ParsedUrl url(movie.requestedUrl().c_str(), nullptr, false);
  return contentContextForUrl(url, movie.fileVersion());
}

bool CorePlayer::importAllowed(TimelineThread& timeline, const char* url) {
  LoadedMovie* movie = timeline.movie();
  if (!movie || !url || !urlLoading_ || closing_ || closed_) return false;
  const SecurityContext* context = importContext(*movie);
  return urlLoading_->checkUrlAccess(resolveScriptRequestUrl(url, context), context, 2) == 1;
}

ImportSource* CorePlayer::importSourceOf(const LoadedMovie* movie) const {
  for (const auto& s : importSources_)
    if (s->movie() == movie) return s.get();
  return nullptr;
}

LoadedMovie* CorePlayer::importSourceMovie(const std::string& key) {
  LoadedMovie* root = rootTimeline();
  const char* rootUrl = rootUrlRecord().url.text();
  if (root && rootUrl && lowerAscii(rootUrl) == key) return root;
  for (const auto& s : importSources_)
    if (s->key() == key) return s->loaded() ? s->movie() : nullptr;
  return nullptr;
}

void CorePlayer::startImport(TimelineThread& timeline, const char* url, bool withReferrer) {
  LoadedMovie* importer = timeline.movie();
  if (!importer || !url || !urlLoading_ || closing_ || closed_) return;
  const SecurityContext* context = importContext(*importer);
  const std::string resolved = resolveScriptRequestUrl(url, context);
  const std::string key = lowerAscii(resolved);
  // The playing movie itself, or a source asked for before: never loaded
  // again. One whose data is all here binds now with what it holds (so a
  // cycle of imports ends); one still loading is waited for.
  LoadedMovie* root = rootTimeline();
  const char* rootUrl = rootUrlRecord().url.text();
  if (root && rootUrl && lowerAscii(rootUrl) == key) {
    finishImport(*importer, root, key);
    return;
  }
  for (const auto& s : importSources_) {
    if (s->key() != key) continue;
    if (s->ended()) {
      finishImport(*importer, s->loaded() ? s->movie() : nullptr, key);
    } else {
      importer->setImportPending(true);
      holdImporterActions(s->addWaiter(importer));
    }
    return;
  }
  auto* movie = new (collector_) LoadedMovie(this);
  GCRoot<LoadedMovie> keepMovie(collector_, movie);
  movie->initAsRoot();
  movie->setLibraryMovie(true);
  movie->setRequestedUrl(resolved);
  if (!movieLoads_) movieLoads_ = std::make_unique<PlayerMovieLoads>(this);
  auto* consumer = new (collector_) MovieLoadConsumer(movieLoads_.get(), movie, false, 0);
  GCRoot<MovieLoadConsumer> keep(collector_, consumer);
  const ParsedUrl parsed(resolved.c_str(), nullptr, false);
  consumer->url = parsed;
  consumer->requestedUrl = parsed;
  importSources_.push_back(std::make_unique<ImportSource>(this, key, movie, consumer));
  ImportSource* source = importSources_.back().get();
  consumer->setLoaderSeam(source);
  importer->setImportPending(true);
  ImportWaiter& waiter = source->addWaiter(importer);
  // Import 2 names the importing movie as the referrer.
  const std::string referrer =
      withReferrer && !importer->requestedUrl().empty() ? "Referer: " + importer->requestedUrl() : std::string();
  LoaderUrlRequestHandler::ConsumerLoad o;
  o.headerText = referrer.empty() ? nullptr : referrer.c_str();
  o.holderKind = 2;
  o.movieVersion = importer->movieVersion();
  o.context = context;
  o.userAgent = userAgent();
  ++importStarting_;
  const bool started =
      urlLoading_->startConsumerLoad(parsed, consumer, o, [&](UrlLoader* l) { consumer->bindLoader(l); }) != nullptr;
  --importStarting_;
  if (!started) source->failWithIOError(2035);
  if (!source->ended()) holdImporterActions(waiter);
  // Ended already (a refused or synchronous load): bound now; the
  // importer's own dispatch goes on by itself.
  if (source->ended()) importSourceEnded(*source, importer);
}

void CorePlayer::finishImport(LoadedMovie& importer, LoadedMovie* exporter, const std::string& key) {
  // Between two script-2 movies: an importer older than 6 takes only from
  // a movie as old; a newer one asks the network rules (another domain's
  // movie only when its policy files grant it). The script-3 boundary is
  // the binder's refusal.
  if (exporter && exporter != &importer && !importer.script3() && !exporter->script3()) {
    if (importer.movieVersion() < 6) {
      if (exporter->movieVersion() >= 6) exporter = nullptr;
    } else {
      const int32_t verdict = checkImportAccess(importer, *exporter, key);
      if (verdict == 0) return;
      if (verdict != NetworkAccessCheck::kAllowed) exporter = nullptr;
    }
  }
  bindImportsOf(importer, exporter, key);
}

int32_t CorePlayer::checkImportAccess(LoadedMovie& importer, LoadedMovie& exporter, const std::string& key) {
  auto* context = const_cast<SecurityContext*>(importContext(importer));
  const std::string target = importUrl(exporter);
  if (!context || target.empty()) return NetworkAccessCheck::kRefused;
  NetworkAccessCheck::Request access;
  const char* own = context->rootUrl().url.text();
  access.requestingUrl = own ? own : "";
  access.targetUrl = target;
  auto pending = std::make_shared<ImportCheck>(collector_, &importer, &exporter, key);
  std::weak_ptr<ImportCheck> weak = pending;
  pending->check = NetworkAccessCheck::make(collector_, context, std::move(access),
                                            [this, weak](NetworkAccessCheck&, bool allowed) {
                                              std::shared_ptr<ImportCheck> c = weak.lock();
                                              if (!c || c->answered) return;
                                              c->answered = true;
                                              c->allowed = allowed;
                                              if (c->waiting) importAccessAnswered(*c);
                                            });
  NetworkAccessHost host;
  NetworkAccessCheck::evaluate(pending->check, policyFiles(), host);
  if (pending->answered) return pending->allowed ? NetworkAccessCheck::kAllowed : NetworkAccessCheck::kRefused;
  // The policy files are being fetched: the importer's tags and records
  // wait for the answer.
  pending->waiting = true;
  importer.setImportPending(true);
  holdImporterActions(pending->waiter);
  importChecks_.push_back(std::move(pending));
  return 0;
}

void CorePlayer::importAccessAnswered(ImportCheck& answered) {
  // Kept while it binds: the list lets it go.
  std::shared_ptr<ImportCheck> keep;
  for (auto i = importChecks_.begin(); i != importChecks_.end(); ++i) {
    if (i->get() != &answered) continue;
    keep = std::move(*i);
    importChecks_.erase(i);
    break;
  }
  if (!keep || closing_ || closed_ || stopping_) return;
  LoadedMovie* importer = keep->waiter.movie.get();
  if (!importer || importer->destroyed()) return;
  releaseImporterActions(keep->waiter);
  LoadedMovie* exporter = keep->allowed ? keep->exporter.get() : nullptr;
  bindImportsOf(*importer, exporter && !exporter->destroyed() ? exporter : nullptr, keep->key);
  if (ImportSource* own = importSourceOf(importer)) {
    if (own->ended()) importSourceEnded(*own, nullptr);
  } else {
    importer->resumePendingSeek();
  }
}

void CorePlayer::bindImportsOf(LoadedMovie& importer, LoadedMovie* exporter, const std::string& key) {
  if (bindImports(importer, exporter, key) != ImportBinding::kRefused) return;
  const std::string text = "Security sandbox violation: " + importUrl(importer) +
                           " cannot use Runtime Shared Library " + importUrl(*exporter) +
                           " because crossing the boundary between script-3 and script-2 objects is not allowed.";
  if (scriptBlocks_) scriptBlocks_->importRefused(&importer, text);
}

void CorePlayer::importSourceEnded(ImportSource& source, LoadedMovie* dispatching) {
  // A stop fails the running loads while the content goes: nothing binds.
  if (closing_ || closed_ || stopping_) return;
  LoadedMovie* movie = source.movie();
  if (source.loaded() && movie) {
    // Its definitions and exports (and its own imports) come from its tags;
    // it binds its waiters once its own imports are done.
    runToFrame(*movie, std::max(movie->frameCount(), 0));
    if (movie->importPending()) return;
  }
  std::vector<std::unique_ptr<ImportWaiter>> waiters = source.takeWaiters();
  for (auto& w : waiters) {
    LoadedMovie* importer = w->movie.get();
    if (!importer || importer->destroyed()) continue;
    releaseImporterActions(*w);
    finishImport(*importer, source.loaded() ? movie : nullptr, source.key());
    // The importer whose tag is running goes on by itself; a source that
    // waited on an import of its own goes on with its tags; a timeline
    // with its frame.
    if (importer == dispatching) continue;
    if (ImportSource* own = importSourceOf(importer)) {
      if (own->ended()) importSourceEnded(*own, nullptr);
    } else {
      importer->resumePendingSeek();
    }
  }
}

void CorePlayer::dropImportSources(bool leak) {
  if (leak) {
    for (auto& s : importSources_) (void)s.release();
    for (auto& c : importChecks_) (void)new std::shared_ptr<ImportCheck>(std::move(c));
  }
  importChecks_.clear();
  importSources_.clear();
}

}  // namespace tq
