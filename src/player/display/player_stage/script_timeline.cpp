/*
 * Both routes below end by going from a timeline to its display object and back to that object's
 * current timeline, so a destroyed timeline is never the answer.
 */
#include "player/display/player_stage/script_timeline.h"

#include "stage/list/character_def.h"
#include "stage/list/display_node.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/timeline_thread.h"

namespace tq {

namespace {

TimelineThread* timelineOf(const CoreDisplayObject* n) {
  auto* t = static_cast<TimelineThread*>(n->timeline());
  return t && !t->destroyed() ? t : nullptr;
}

TimelineThread* timelineOfDisplayObject(TimelineThread* t) {
  auto* o = static_cast<CoreDisplayObject*>(t->displayObject());
  return o ? timelineOf(o) : nullptr;
}

}  // namespace

TimelineThread* scriptTimeline(const CoreDisplayObject* node) {
  if (!node) return nullptr;
  if (TimelineThread* t = timelineOf(node)) {
    LoadedMovie* movie = t->movie();
    // This returns even when the result is null; the climb below is no fallback for it.
    if (!movie || movie->movieVersion() <= 5) return timelineOfDisplayObject(t);
  }
  for (const CoreDisplayObject* n = node; n; n = n->parent()) {
    TimelineThread* t = timelineOf(n);
    if (!t || !t->displayObject()) continue;
    const DisplayCharacterDef* c = n->character();
    // A node without a character passes this test and can be the one chosen.
    if (c && (c->kind == DisplayCharacterDef::kEditText || c->kind == DisplayCharacterDef::kButton))
      continue;
    return timelineOfDisplayObject(t);
  }
  return nullptr;
}

}  // namespace tq
