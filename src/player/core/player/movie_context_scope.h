// The current movie context of script-2 code: a scope makes a movie the
// player's code movie and action movie for as long as it lives, and puts
// back what was there before, also when an exception unwinds through it.
//
// The previous movies are remembered through weak timeline handles: a
// movie unloaded meanwhile is not put back (the code movie falls back to
// the root movie). A field that was empty at entry keeps the scope's movie.
#pragma once

namespace tq {

class CorePlayer;
class LoadedMovie;
class TimelineHandle;

class MovieContextScope {
 public:
  MovieContextScope() = default;
  ~MovieContextScope() { leave(); }
  MovieContextScope(const MovieContextScope&) = delete;
  MovieContextScope& operator=(const MovieContextScope&) = delete;

  void enter(CorePlayer* player, LoadedMovie* movie);
  void leave();
  bool active() const { return active_; }

 private:
  CorePlayer* player_ = nullptr;
  TimelineHandle* previousCode_ = nullptr;
  TimelineHandle* previousAction_ = nullptr;
  bool active_ = false;
};

}  // namespace tq
