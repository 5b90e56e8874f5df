/*
 * Swaps the player's code movie and action movie for the length of a scope and keeps the script
 * runtime's idea of the movie version in step. Entering saves the previous pair as handles, sets
 * the new pair and raises the player's scope depth; leaving undoes this in the same order. The
 * version answer depends on both the code movie and the depth, so each side reads it before
 * changing either and compares once both are changed.
 */
#include "player/core/player/movie_context_scope.h"

#include <memory>

#include "movie/file/movie_data_buffer.h"
#include "movie/file/movie_image.h"
#include "player/core/player/core_player.h"
#include "player/movie/timeline/loaded_movie.h"

namespace tq {

namespace {

void setRooted(Collector* c, std::unique_ptr<GCRoot<LoadedMovie>>& slot, LoadedMovie* movie) {
  if (!slot) slot = std::make_unique<GCRoot<LoadedMovie>>(c);
  *slot = movie;
}

// The movie a handle still names (null: none kept, or unloaded since).
LoadedMovie* movieOf(TimelineHandle* h) {
  // The downcast holds because the handles kept here are taken from LoadedMovie objects only.
  return h && h->timeline() ? static_cast<LoadedMovie*>(h->timeline()) : nullptr;
}

// Whether p lies strictly inside the movie's image: after its first byte
// and before its end. Only addresses are compared; nothing is read.
bool imageHolds(const LoadedMovie* movie, const uint8_t* p) {
  if (!movie || movie->destroyed() || !movie->builder()) return false;
  const MovieDataBuffer* image = movie->builder()->imageBuffer();
  if (!image || !image->data() || image->length() <= 0) return false;
  const auto at = reinterpret_cast<uintptr_t>(p);
  const auto start = reinterpret_cast<uintptr_t>(image->data());
  // The first test also keeps the unsigned subtraction from wrapping. With a length of 100,
  // offsets 1 to 99 are inside; 0 and 100 are not.
  return at > start && at - start < uintptr_t(image->length());
}

}  // namespace

void CorePlayer::setCodeMovie(LoadedMovie* movie) { setRooted(collector(), codeMovie_, movie); }

void CorePlayer::setActionMovie(LoadedMovie* movie) { setRooted(collector(), actionMovie_, movie); }

int CorePlayer::movieVersion() {
  if (codeScopeDepth_ > 0 && !closing_ && !closed_) {
    LoadedMovie* m = codeMovie();
    if (m && !m->destroyed())
      if (int v = m->movieVersion(); v > 0) return v;
  }
  return getRootMovieVersion();
}

// versionBefore must be read before the code movie is changed. Going from version 6 to 7 notifies
// the runtime; nesting two movies of version 7 does not.
void CorePlayer::adjustCodeScopeDepth(int32_t by, int versionBefore) {
  codeScopeDepth_ += by;
  // The runtime keeps the version it was last told: a scope that changes
  // the answer tells it to ask again.
  if (hasScript2() && movieVersion() != versionBefore) script2_->movieVersionChanged();
}

LoadedMovie* MovieContextScope::actionMovieOf(CorePlayer* player, const Script2CodeRecord& code) {
  if (!player || player->noActionMovieLookup() || code.noMovieLookup || !code.actions) return nullptr;
  if (LoadedMovie* current = player->actionMovie(); imageHolds(current, code.actions)) return current;
  if (imageHolds(code.movie, code.actions)) return code.movie;
  TimelineThread* found = player->timelines().findFirst([&](TimelineThread* t) {
    // A timeline that is its own movie is a movie's main timeline, so clips inside a movie are
    // passed over.
    return t->movie() == t && imageHolds(t->movie(), code.actions);
  });
  return found ? found->movie() : nullptr;
}

void MovieContextScope::enterWith(CorePlayer* player, LoadedMovie* code, LoadedMovie* action) {
  player_ = player;
  const int before = player->movieVersion();
  LoadedMovie* previousCode = player->codeMovie();
  LoadedMovie* previousAction = player->actionMovie();
  previousCode_ = previousCode ? previousCode->getHandle() : nullptr;
  previousAction_ = previousAction ? previousAction->getHandle() : nullptr;
  player->setCodeMovie(code);
  player->setActionMovie(action);
  active_ = true;
  player->adjustCodeScopeDepth(1, before);
}

void MovieContextScope::enter(CorePlayer* player, LoadedMovie* movie) {
  // Ending the earlier context first keeps its handles from being overwritten unreleased and the
  // depth from being raised twice for one leave.
  leave();
  enterWith(player, movie, movie);
}

void MovieContextScope::enterForCode(CorePlayer* player, LoadedMovie* movie, const Script2CodeRecord& code) {
  if (active_) return;
  // The lookup runs as an argument, before enterWith replaces the action movie, so it still tries
  // the previous one first.
  enterWith(player, movie, actionMovieOf(player, code));
}

void MovieContextScope::leave() {
  if (!active_) return;
  active_ = false;
  // Read while this scope still counts and its code movie is still set.
  const int before = player_->movieVersion();
  if (previousCode_) {
    LoadedMovie* code = movieOf(previousCode_);
    player_->setCodeMovie(code ? code : player_->rootTimeline());
    previousCode_->release();
    previousCode_ = nullptr;
  }
  if (previousAction_) {
    // Unlike the code movie, an unloaded action movie leaves the field null.
    player_->setActionMovie(movieOf(previousAction_));
    previousAction_->release();
    previousAction_ = nullptr;
  }
  player_->setActionPosition(-1);
  player_->adjustCodeScopeDepth(-1, before);
}

}  // namespace tq
