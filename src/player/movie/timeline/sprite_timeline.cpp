/*
 * Builds a sprite's timeline over the movie's own image buffer: the definition's data pointer
 * becomes byte offsets, which set both the tag range and the stream's start.
 */
#include "player/movie/timeline/sprite_timeline.h"

#include "gc/collector/collector.h"

namespace tq {

SpriteTimeline* SpriteTimeline::create(TimelineHost* host, LoadedMovie* movie, const CharacterDef* def,
                                       DisplayObjectRef object, int32_t depth) {
  if (!host || !movie || !def || def->kind != kCharSprite) return nullptr;
  MovieDataBuffer* image = movie->stream().buffer();
  if (!image || !def->data || def->dataLength < 0) return nullptr;
  // The frames must lie inside the image the movie's stream reads.
  const int64_t start = def->data - image->data();
  // The sum is 64-bit, so it cannot wrap. With an image of 1000 bytes and start 900, length 100
  // passes and 101 fails.
  if (start < 0 || start + def->dataLength > image->length()) return nullptr;
  auto* t = new (host->timelineCollector()) SpriteTimeline(host);
  t->def_ = def;
  t->setMovie(movie);
  t->setTagRange(int32_t(start), int32_t(start + def->dataLength), def->frameCount);
  t->stream().reset(image, int32_t(start), -1);
  t->setDisplayObject(object);
  t->setDepth(depth);
  return t;
}

}  // namespace tq
