// MovieJpegTables: a movie's shared JPEG tables (tag 8), as the image layer
// keeps them. The image layer sits above the player, so the timeline only
// holds this interface; the player's TimelineHost makes the object
// (`makeJpegTables`) through the image layer, and `parse` reads the tables
// from the stream's position to its tag end.
#pragma once

namespace tq {

class TagStream;

class MovieJpegTables {
 public:
  virtual ~MovieJpegTables() = default;
  // False when the tables do not parse (the movie then has none).
  virtual bool parse(TagStream& stream) = 0;
};

}  // namespace tq
