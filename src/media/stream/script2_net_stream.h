// The script-2 NetStream class's native entry (class 2101) over the
// player's stream host (api/library/net/net_stream_host.h, filled by
// `ScriptStreams`): every method and number property of the class is one
// call with a method number. A stream made on a script-2 connection made
// with null (net/netconnection/script2_net_connection.h) opens a local
// stream of the host; its status events reach the object's "onStatus"
// (one info object {code, level, description when given}; an "error"
// nobody handled goes to the connection's status dispatch) and its data
// messages the object's method of the handler's name, all from the frame's
// stream service, never inside the call that caused them.
//
// Method numbers served (the stream object is `this`, arguments from 0;
// for 200 and 345 it is argument 0):
//   200 constructor (stream object, connection): marks the object a stream
//       (kind 16) with its core as native peer (freed by the object's
//       destroy callback) and registers the number properties on its
//       prototype once. A connection that is not connected makes no core.
//   0 close; 1 attachAudio (a microphone object of the installed kind, or
//   anything else to let the attached one go: handed to the stream, which
//   on the local connection sends nothing); 4 set bufferTime (seconds; at least 2 s on the local
//   connection); 5, 6 get and set checkPolicyFile;
//   202 command by name (stream, name, responder, arguments...): "play"
//       (a name, or null for the appended-bytes mode), "play2" and
//       "loadMetadata" (an options object's "streamName", "start", "len"),
//       "seek" (seconds), "pause" (true pauses, false resumes, none toggles);
//       anything else would go to a server, which a local stream has not.
//   300 time, 301 currentFps, 302 bufferTime, 303 bufferLength, 304
//   liveDelay, 305 bytesLoaded, 306 bytesTotal, 307 decodedFrames, 311
//   videocodec, 313 audiocodec, 341, 342 nearNonce, farNonce, 343 info;
//   345 attach (a local stream cannot move: nothing);
//   400, 401 maxPauseBufferTime; 410, 411 bufferTimeMax; 450, 451
//   backBufferTime; 452 backBufferLength; 453 step; 454, 455 inBufferSeek.
// Without a core the getters answer undefined, except those of counts and
// codecs, `time` and `info`, which answer 0 (info: all zeros).
#pragma once

#include <cstdint>

namespace tq {
class MicrophoneDevice;
}
namespace tq::script2 {
class Script2Object;
struct NativeCallRecord;
}

namespace tq::stream {

inline constexpr uint32_t kScript2NetStreamClass = 2101;
inline constexpr uint8_t kScript2NetStreamKind = 16;

// Serves classes 2100 and 2101 for the whole process (more calls change
// nothing). The streams open on the player's stream host (its script
// core's `netStreamHost`); a player without one makes no stream cores.
void installScript2NetStreams();
void script2NetStreamDispatch(script2::NativeCallRecord* r);

// The device behind a script-2 microphone object (null for any other
// value): the layer that makes those objects gives it, once per process.
using Script2MicrophoneDeviceOf = MicrophoneDevice* (*)(script2::Script2Object* o);
void setScript2MicrophoneDevices(Script2MicrophoneDeviceOf finder);

}  // namespace tq::stream
