// The script-2 Video (native class 667) over the stage's video nodes. A
// video node's script object (kind 17) is made by the clip tree when a
// member names the node (StageClipTree::videoObjectOf) and held by the
// node; `new Video()` makes one that stands for no node (it takes a source
// and shows it nowhere). The object's native peer is the video's state:
// the node (weakly), the attached source, the frame bitmap the node draws
// and the video's flag byte (bit 0 smoothing, bits 1 to 3 deblocking; read
// from the video's definition on first use).
//
// Methods: 0 the constructor (a plain receiver becomes kind 17 and its
// prototype gets "width", "height", "smoothing" and "deblocking" once);
// 1 attachVideo (a NetStream object: its pictures show on the node from
// then on; any other value detaches the source); 2 clear (the picture
// shown goes; the node draws nothing until the next one); 32/34 width and
// height (a playing stream's decoded size, else the size of the picture
// shown, 0 without one; 33 and 35 do nothing); 36/37 smoothing (a false
// value clears the bit, a true one leaves it); 38/39 deblocking (the
// number truncated and clamped to 0..7).
//
// The sources themselves live above this layer (the media streams and the
// cameras): each registers a maker that turns an object of its class into
// a Script2VideoSource.
#pragma once

#include <cstdint>
#include <memory>

namespace tq {

class CoreDisplayObject;
class CorePlayer;

namespace script2 {
class Script2Object;
class Script2Runtime;
}  // namespace script2

inline constexpr uint32_t kScript2VideoClass = 667;
inline constexpr uint8_t kScript2VideoKind = 17;

// Where a source's pictures go: 0xAARRGGBB rows, stride in pixels. Called
// on the player's thread.
class Script2VideoScreen {
 public:
  virtual ~Script2VideoScreen() = default;
  virtual void showPicture(int32_t width, int32_t height, const uint32_t* pixels, int32_t stride) = 0;
};

// One attached source. Destroying it detaches it: no picture reaches the
// screen afterwards. It must not touch collected objects when destroyed
// (it may go in the collector's sweep).
class Script2VideoSource {
 public:
  virtual ~Script2VideoSource() = default;
  // Whether `o` is the object this source came from.
  virtual bool cameFrom(const script2::Script2Object* o) const = 0;
  virtual bool playing() = 0;
  // The decoded pictures' size (0 before the first).
  virtual int32_t width() = 0;
  virtual int32_t height() = 0;
};

// Makes the source of an object of a class the maker serves (null for any
// other); `newerThan7`: the governing movie's version is above 7.
using Script2VideoSourceMaker = std::unique_ptr<Script2VideoSource> (*)(script2::Script2Runtime& rt,
                                                                        script2::Script2Object* o,
                                                                        Script2VideoScreen& screen, bool newerThan7);
// Adds a maker to the process's few (the media streams, the cameras); the
// first that answers for an object makes its source. Adding one twice
// keeps one.
void addScript2VideoSourceMaker(Script2VideoSourceMaker maker);

// Serves class 667 (for the whole process; more calls change nothing).
void installScript2VideoNatives();

// A new kind-17 object standing for the video node (of class "Video" when
// the movie defines one). The caller keeps it on the node.
script2::Script2Object* newScript2VideoObject(CorePlayer& player, CoreDisplayObject* node);
// The video node a kind-17 object stands for, while it is still placed
// under `stageRoot`; else null.
CoreDisplayObject* script2VideoNodeOf(script2::Script2Object* o, CoreDisplayObject* stageRoot);

}  // namespace tq
