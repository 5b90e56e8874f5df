// NetStream's script half: the constructor opens the native stream on its
// connection.
#include "bodies/NetStream.bodies.h"
#include "api/glint/events/EventDispatcher.h"
#include "api/glint/net/NetConnection.h"
#include "api/glint/net/NetStream.h"
#include "api/glint/net/NetMonitor.h"
#include "api/glint/net/NetStreamPlayOptions.h"
#include "NetStream.native.h"
#include "vm/core/names/string_text.h"
#include <string>

namespace api::impl {

using api::glint_net::NetConnection;
using api::glint_net::NetStream;

// Holds the script constructors of the stream, its monitor and its play options, and the text form
// of the stream's info. The three constructors build the `EventDispatcher` base first and then add
// what is their own: an opened stream, nothing, or starting numbers. `NetStreamInfo_toString`
// reads the info object's fields and changes none of them.
void NetStream_ctor(pc::FrameOf<NetStream>& f, NN<NetStream> self, NetConnection connection, String* peerID) {
  f.superConstruct<api::glint_events::EventDispatcher>(self, pc::Value::null());
  // Opening comes last so that the dispatcher is in place before the stream can report a status,
  // which reaches script as an event.
  self._open(connection, peerID);
}

// The default answer accepts any subscriber without looking at it.
bool NetStream_onPeerConnect(pc::FrameOf<NetStream>&, NN<NetStream>, NetStream) { return true; }

// Nothing beyond the base is set up here; registering with the player belongs to the native
// object's own construction.
void NetMonitor_ctor(pc::FrameOf<api::glint_net::NetMonitor>& f, NN<api::glint_net::NetMonitor> self) {
  f.superConstruct<api::glint_events::EventDispatcher>(self, pc::Value::null());
}

// The names and transition stay null; the three numbers take their
// "unset" values.
void NetStreamPlayOptions_ctor(pc::FrameOf<api::glint_net::NetStreamPlayOptions>& f,
                               NN<api::glint_net::NetStreamPlayOptions> self) {
  f.superConstruct<api::glint_events::EventDispatcher>(self, pc::Value::null());
  // All three are negative, so a 0 that script sets stays distinct from a number left alone.
  self.set_start(-2.0);
  self.set_len(-1.0);
  self.set_offset(-1.0);
}

}  // namespace api::impl

namespace api::impl {

using api::glint_net::NetStreamInfo;

// The fields by name, the buffer lengths before their byte lengths.
String* NetStreamInfo_toString(pc::FrameOf<NetStreamInfo>& f, NN<NetStreamInfo> self) {
  std::string out;
  // Takes a ready `pc::Value`, not a double, because the list ends with objects, strings and a
  // Boolean as well as numbers.
  auto field = [&](const char* name, pc::Value value) {
    if (!out.empty()) out += ' ';
    out += name;
    out += '=';
    // An object is written as its string conversion, not field by field.
    tq::appendStringUtf8(out, f.toString(value));
  };
  field("currentBytesPerSecond", f.number(m_currentBytesPerSecond(self)));
  field("byteCount", f.number(m_byteCount(self)));
  field("maxBytesPerSecond", f.number(m_maxBytesPerSecond(self)));
  field("audioBytesPerSecond", f.number(m_audioBytesPerSecond(self)));
  field("audioByteCount", f.number(m_audioByteCount(self)));
  field("videoBytesPerSecond", f.number(m_videoBytesPerSecond(self)));
  field("videoByteCount", f.number(m_videoByteCount(self)));
  field("dataBytesPerSecond", f.number(m_dataBytesPerSecond(self)));
  field("dataByteCount", f.number(m_dataByteCount(self)));
  field("playbackBytesPerSecond", f.number(m_playbackBytesPerSecond(self)));
  field("droppedFrames", f.number(m_droppedFrames(self)));
  // Lengths and byte lengths are separate groups, each in the order audio, video, data.
  field("audioBufferLength", f.number(m_audioBufferLength(self)));
  field("videoBufferLength", f.number(m_videoBufferLength(self)));
  field("dataBufferLength", f.number(m_dataBufferLength(self)));
  field("audioBufferByteLength", f.number(m_audioBufferByteLength(self)));
  field("videoBufferByteLength", f.number(m_videoBufferByteLength(self)));
  field("dataBufferByteLength", f.number(m_dataBufferByteLength(self)));
  field("srtt", f.number(m_srtt(self)));
  field("audioLossRate", f.number(m_audioLossRate(self)));
  field("videoLossRate", f.number(m_videoLossRate(self)));
  // Already script values, so they go in without the `f.number` or `pc::Value::of` wrapping the
  // other fields need.
  field("metaData", m_metaData(self));
  field("xmpData", m_xmpData(self));
  field("uri", pc::Value::of(m_uri(self)));
  field("resourceName", pc::Value::of(m_resourceName(self)));
  field("isLive", pc::Value::of(m_isLive(self)));
  return f.core()->newStringUTF8(out.data(), int32_t(out.size()));
}

}  // namespace api::impl
