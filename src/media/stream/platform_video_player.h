// The platform's own video player, which plays MP4 files and playlists
// itself when the stream's display is one it draws into (a stage video or
// a video texture). This is the narrow hand-off between the stream and
// that player: the stream asks whether the player serves its display when
// it opens a file, and hands the file over once its first bytes say it is
// one the player takes. No display in this tree is drawn by such a player
// yet, so in the player nothing implements this and every file is read by
// the stream itself (a playlist then plays nothing).
#pragma once

namespace tq::stream {

class PlatformVideoPlayer {
 public:
  virtual ~PlatformVideoPlayer() = default;
  // Whether the stream's display is one this player draws into.
  virtual bool servesDisplay() = 0;
  // Plays the file the stream was opened on (the stream's owner knows its
  // URL); the stream reads nothing more of it and tells script nothing.
  virtual void play() = 0;
};

}  // namespace tq::stream
