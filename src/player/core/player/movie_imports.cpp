// Import sources (movie_imports.h) and the player's answer to the import
// tags: whether a movie may load the source, the source's load into a
// library movie, and binding each waiting importer when it ends.
#include "player/core/player/movie_imports.h"

#include <algorithm>
#include <cctype>

#include "gc/collector/collector.h"
#include "net/security/context_table.h"
#include "net/url/parsed_url.h"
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
  if (bindImports(importer, exporter, key) != ImportBinding::kRefused) return;
  const std::string from = importer.requestedUrl().empty() && rootUrlRecord().url.text()
                               ? rootUrlRecord().url.text()
                               : importer.requestedUrl();
  const std::string text = "Security sandbox violation: " + from + " cannot use Runtime Shared Library " +
                           exporter->requestedUrl() +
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
  }
  importSources_.clear();
}

}  // namespace tq
