// The current movie context of script-2 code: a scope makes a movie the
// player's code movie and action movie for as long as it lives, and puts
// back what was there before, also when an exception unwinds through it.
//
// The previous movies are remembered through weak timeline handles: a
// movie unloaded meanwhile is not put back (the code movie falls back to
// the root movie). A field that was empty at entry keeps the scope's movie.
//
// While at least one scope is active the player's script-2 version rules
// (the text of undefined, the case of names) follow the code movie; with
// none they follow the root movie (CorePlayer::movieVersion).
#pragma once

#include <cstdint>

namespace tq {

class CorePlayer;
class LoadedMovie;
class TimelineHandle;

// The code a scope is entered for: where its action bytes start (null:
// none, a handler call), the movie the code belongs to, and whether the
// movie holding the bytes is not to be looked for at all.
struct Script2CodeRecord {
  const uint8_t* actions = nullptr;
  LoadedMovie* movie = nullptr;
  bool noMovieLookup = false;
};

class MovieContextScope {
 public:
  MovieContextScope() = default;
  ~MovieContextScope() { leave(); }
  MovieContextScope(const MovieContextScope&) = delete;
  MovieContextScope& operator=(const MovieContextScope&) = delete;

  void enter(CorePlayer* player, LoadedMovie* movie);
  // As enter, except that an active scope stays as it is, and the action
  // movie is the loaded movie whose image holds the record's action bytes
  // (actionMovieOf); none when nothing holds them.
  void enterForCode(CorePlayer* player, LoadedMovie* movie, const Script2CodeRecord& code);
  void leave();
  bool active() const { return active_; }

  // The loaded movie whose image strictly contains the action pointer: the
  // player's current action movie first, then the record's own movie, then
  // every loaded movie of the player's timeline list in list order. Null
  // when the player's or the record's no-lookup flag is set, or none does.
  static LoadedMovie* actionMovieOf(CorePlayer* player, const Script2CodeRecord& code);

 private:
  void enterWith(CorePlayer* player, LoadedMovie* code, LoadedMovie* action);

  CorePlayer* player_ = nullptr;
  TimelineHandle* previousCode_ = nullptr;
  TimelineHandle* previousAction_ = nullptr;
  bool active_ = false;
};

}  // namespace tq
