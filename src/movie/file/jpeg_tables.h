// MovieJpegTables: a movie's shared JPEG tables (tag 8), as the image codecs
// keep them. The record is part of the movie file format, below both the
// codecs and the player: the timeline holds only this interface, the player's
// TimelineHost makes the object (`makeJpegTables`) through the codecs, and
// `parse` reads the tables from the stream's position to its tag end.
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
