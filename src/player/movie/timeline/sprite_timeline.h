// SpriteTimeline: the own timeline of a placed sprite. It plays the sprite
// character's frames (its tag data inside the defining movie's image, shared
// with the movie's stream) and places into the sprite's display object. It
// is a player timeline like a movie's root: the frame driver advances it,
// it loops at its end tag, and a backward seek rebuilds the sprite's
// children through the display list.
//
// The display object holds the timeline (the player's timeline array never
// keeps one alive); the display list's junction makes one per placed sprite
// and destroys it when the timeline removes the sprite.
#pragma once

#include <cstdint>

#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/timeline_thread.h"

namespace tq {

class SpriteTimeline final : public TimelineThread {
 public:
  // A timeline of `def` (a sprite of `movie`) for `object` at `depth`;
  // null when the sprite's tag data does not lie inside the movie's image.
  // It stands before its first frame: the next advance (or seekFrame(0))
  // shows frame 0.
  static SpriteTimeline* create(TimelineHost* host, LoadedMovie* movie, const CharacterDef* def,
                                DisplayObjectRef object, int32_t depth);
  const CharacterDef* character() const { return def_; }

 private:
  explicit SpriteTimeline(TimelineHost* host) : TimelineThread(host) {}
  const CharacterDef* def_ = nullptr;
};

}  // namespace tq
