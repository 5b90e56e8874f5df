// Network and data events: setters of their fields, clone through the
// constructor, toString by formatToString.
#include "bodies/NetEvents.bodies.h"
#include "api/glint/events/HTTPStatusEvent.h"
#include "api/glint/events/NetStatusEvent.h"
#include "api/glint/events/OutputProgressEvent.h"
#include "api/glint/events/ProgressEvent.h"
#include "api/glint/events/NetDataEvent.h"
#include "api/glint/events/NetMonitorEvent.h"
#include "api/glint/events/NetFilterEvent.h"
#include "api/glint/events/SyncEvent.h"
#include "api/glint/events/SQLEvent.h"
#include "api/glint/events/SQLUpdateEvent.h"
#include "api/glint/events/SQLErrorEvent.h"
#include "api/glint/events/ErrorEvent.h"
#include "api/glint/errors/SQLError.h"
#include "api/glint/events/SampleDataEvent.h"
#include "api/glint/events/DatagramSocketDataEvent.h"
#include "api/glint/events/ServerSocketConnectEvent.h"
#include "api/glint/events/DNSResolverEvent.h"
#include "api/glint/events/NativeProcessExitEvent.h"
#include "api/glint/events/FileListEvent.h"
#include "api/glint/events/StorageVolumeChangeEvent.h"
#include "api/glint/events/ShaderEvent.h"
#include "api/glint/events/WebSocketEvent.h"
#include "event_bodies.h"

namespace api::impl {

using namespace api::glint_events;

namespace {
// Shared body of the toString methods below. It takes a pc::Value, so each event handle is
// converted at the call. Just names are passed to natives::formatEvent; a literal must therefore
// match the property's public name, and its position in the call decides its position in the text.
template <class... Names>
String* netEventText(pc::Frame& f, pc::Value self, pc::StrLit className, Names... names) {
  return natives::formatEvent(f, self, "formatToString"_n, className, names...);
}
}  // namespace

// Byte counts are doubles, so a transfer above 4 GiB does not overflow; whole numbers stay exact
// up to 2^53.
void ProgressEvent_set_bytesLoaded(pc::FrameOf<ProgressEvent>& f, NN<ProgressEvent> self, double value) {
  set__bytesLoaded(self, value);
}
// Independent of bytesLoaded: setting one neither checks nor adjusts the other.
void ProgressEvent_set_bytesTotal(pc::FrameOf<ProgressEvent>& f, NN<ProgressEvent> self, double value) {
  set__bytesTotal(self, value);
}

// bytesLoaded and bytesTotal are both doubles, so their order has to match the constructor by
// hand; the compiler would accept them swapped.
Event ProgressEvent_clone(pc::FrameOf<ProgressEvent>& f, NN<ProgressEvent> self) {
  return f.construct<ProgressEvent>(self.type(), self.bubbles(), self.cancelable(), self.bytesLoaded(),
                                    self.bytesTotal());
}

// Lists the common event properties first, then the two counters in constructor order.
String* ProgressEvent_toString(pc::FrameOf<ProgressEvent>& f, NN<ProgressEvent> self) {
  return netEventText(f, self, "ProgressEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s,
                     "bytesLoaded"_s, "bytesTotal"_s);
}

// Holds what is still pending, where ProgressEvent counts what has been loaded; the two classes
// have separate fields.
void OutputProgressEvent_set_bytesPending(pc::FrameOf<OutputProgressEvent>& f, NN<OutputProgressEvent> self,
                                          double value) {
  set__bytesPending(self, value);
}
void OutputProgressEvent_set_bytesTotal(pc::FrameOf<OutputProgressEvent>& f, NN<OutputProgressEvent> self,
                                        double value) {
  set__bytesTotal(self, value);
}

// Builds an OutputProgressEvent, not a ProgressEvent, with the pending count before the total as
// the constructor expects.
Event OutputProgressEvent_clone(pc::FrameOf<OutputProgressEvent>& f, NN<OutputProgressEvent> self) {
  return f.construct<OutputProgressEvent>(self.type(), self.bubbles(), self.cancelable(), self.bytesPending(),
                                          self.bytesTotal());
}

// Same layout as ProgressEvent's text, with bytesPending in the place of bytesLoaded.
String* OutputProgressEvent_toString(pc::FrameOf<OutputProgressEvent>& f, NN<OutputProgressEvent> self) {
  return netEventText(f, self, "OutputProgressEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s,
                     "bytesPending"_s, "bytesTotal"_s);
}

// A new empty header list; the response URL starts null.
void HTTPStatusEvent_ctor(pc::FrameOf<HTTPStatusEvent>& f, NN<HTTPStatusEvent> self, String* type, bool bubbles,
                          bool cancelable, int32_t status, bool redirected) {
  // The base part comes first; the event's own fields are filled once type, bubbles and cancelable
  // are in place.
  f.superConstruct<Event>(self, type, bubbles, cancelable);
  set__status(self, status);
  set__redirected(self, redirected);
  // Each construction makes its own array, so headers added to one event do not appear in another
  // that was built separately. Clones are the exception, because they replace this array
  // afterwards.
  set__responseHeaders(self, f.construct<builtin::Array>());
}

// responseURL is not a constructor parameter, so this setter is how it reaches an event; the clone
// uses it as well.
void HTTPStatusEvent_set_responseURL(pc::FrameOf<HTTPStatusEvent>& f, NN<HTTPStatusEvent> self, String* value) {
  set__responseURL(self, value);
}
// Replaces the list made by the constructor; it does not merge the headers into it.
void HTTPStatusEvent_set_responseHeaders(pc::FrameOf<HTTPStatusEvent>& f, NN<HTTPStatusEvent> self,
                                         builtin::Array value) {
  set__responseHeaders(self, value);
}
// Overrides the value given at construction, and a later clone picks up the new value.
void HTTPStatusEvent_set_redirected(pc::FrameOf<HTTPStatusEvent>& f, NN<HTTPStatusEvent> self, bool value) {
  set__redirected(self, value);
}

// The copy shares the header list.
Event HTTPStatusEvent_clone(pc::FrameOf<HTTPStatusEvent>& f, NN<HTTPStatusEvent> self) {
  // The constructor takes just these five values, so the URL and the headers have to be set on the
  // copy afterwards.
  NN<HTTPStatusEvent> copy =
      f.construct<HTTPStatusEvent>(self.type(), self.bubbles(), self.cancelable(), self.status(), self.redirected());
  copy.set_responseURL(self.responseURL());
  // Drops the empty array the constructor has just made for the copy. A header pushed through
  // either event is then seen through both.
  copy.set_responseHeaders(self.responseHeaders());
  return copy;
}

// The response headers are left out of the text, although the clone carries them.
String* HTTPStatusEvent_toString(pc::FrameOf<HTTPStatusEvent>& f, NN<HTTPStatusEvent> self) {
  return netEventText(f, self, "HTTPStatusEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s,
                     "status"_s, "redirected"_s, "responseURL"_s);
}

// info is an untyped script value and is stored without any check of its kind.
void NetStatusEvent_set_info(pc::FrameOf<NetStatusEvent>& f, NN<NetStatusEvent> self, pc::Value value) {
  set__info(self, value);
}

// The info value is handed over as it is; no copy of an object it may refer to is made here.
Event NetStatusEvent_clone(pc::FrameOf<NetStatusEvent>& f, NN<NetStatusEvent> self) {
  return f.construct<NetStatusEvent>(self.type(), self.bubbles(), self.cancelable(), self.info());
}

String* NetStatusEvent_toString(pc::FrameOf<NetStatusEvent>& f, NN<NetStatusEvent> self) {
  return netEventText(f, self, "NetStatusEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s, "info"_s);
}

// timestamp comes before info in the constructor's order.
Event NetDataEvent_clone(pc::FrameOf<NetDataEvent>& f, NN<NetDataEvent> self) {
  return f.construct<NetDataEvent>(self.type(), self.bubbles(), self.cancelable(), self.timestamp(), self.info());
}

// info is carried by the clone but not shown in the text.
String* NetDataEvent_toString(pc::FrameOf<NetDataEvent>& f, NN<NetDataEvent> self) {
  return netEventText(f, self, "NetDataEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s, "timestamp"_s);
}

// The copy names the same net stream as the source; no stream is created for it.
Event NetMonitorEvent_clone(pc::FrameOf<NetMonitorEvent>& f, NN<NetMonitorEvent> self) {
  return f.construct<NetMonitorEvent>(self.type(), self.bubbles(), self.cancelable(), self.netStream());
}

String* NetMonitorEvent_toString(pc::FrameOf<NetMonitorEvent>& f, NN<NetMonitorEvent> self) {
  return netEventText(f, self, "NetMonitorEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s, "netStream"_s);
}

// header and data are passed on as they are, so no payload bytes are duplicated in this step.
Event NetFilterEvent_clone(pc::FrameOf<NetFilterEvent>& f, NN<NetFilterEvent> self) {
  return f.construct<NetFilterEvent>(self.type(), self.bubbles(), self.cancelable(), self.header(), self.data());
}

// Both header and data are named here, in contrast to NetDataEvent's text, which leaves its info
// out.
String* NetFilterEvent_toString(pc::FrameOf<NetFilterEvent>& f, NN<NetFilterEvent> self) {
  return netEventText(f, self, "NetFilterEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s, "header"_s, "data"_s);
}

// Replaces the whole list; entries of the earlier one are not merged in.
void SyncEvent_set_changeList(pc::FrameOf<SyncEvent>& f, NN<SyncEvent> self, builtin::Array value) { set__changeList(self, value); }

// The change list is passed on without being copied here.
Event SyncEvent_clone(pc::FrameOf<SyncEvent>& f, NN<SyncEvent> self) {
  return f.construct<SyncEvent>(self.type(), self.bubbles(), self.cancelable(), self.changeList());
}

String* SyncEvent_toString(pc::FrameOf<SyncEvent>& f, NN<SyncEvent> self) {
  return netEventText(f, self, "SyncEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s, "changeList"_s);
}

// Has no values beyond the base three to carry over, but constructs an SQLEvent so that the copy
// keeps its class.
Event SQLEvent_clone(pc::FrameOf<SQLEvent>& f, NN<SQLEvent> self) {
  return f.construct<SQLEvent>(self.type(), self.bubbles(), self.cancelable());
}

// table and rowID follow the three common values, in the constructor's order.
Event SQLUpdateEvent_clone(pc::FrameOf<SQLUpdateEvent>& f, NN<SQLUpdateEvent> self) {
  return f.construct<SQLUpdateEvent>(self.type(), self.bubbles(), self.cancelable(), self.table(), self.rowID());
}

// Works out the base class's text and id from the error object, so callers hand over just the
// error. That is why superConstruct stands last here, whereas the other constructors begin with
// it.
void SQLErrorEvent_ctor(pc::FrameOf<SQLErrorEvent>& f, NN<SQLErrorEvent> self, String* type, bool bubbles,
                        bool cancelable, api::glint_errors::SQLError error) {
  // Set ahead of superConstruct, so the error is already in place while the base constructor runs.
  set__error(self, error);
  // This text and the id 0 are the fallbacks that reach ErrorEvent unchanged when the error is
  // null.
  String* text = f.str(""_s);
  int32_t id = 0;
  // A null error is accepted; the test keeps the two property reads below from running on it.
  if (!error.isNull()) {
    // Both values are read by name through script property access and then converted, so any
    // getter defined for them runs here. An error whose errorID is 42 gives the event the id 42.
    text = f.toString(f.get(pc::Value::ofObject(error.p), "message"_n));
    id = f.toInt32(f.get(pc::Value::ofObject(error.p), "errorID"_n));
  }
  f.superConstruct<ErrorEvent>(self, type, bubbles, cancelable, text, id);
}

// Just the error is passed; the constructor derives the text and id from it again. If the error's
// message has changed since the first event was built, the copy carries the new message.
Event SQLErrorEvent_clone(pc::FrameOf<SQLErrorEvent>& f, NN<SQLErrorEvent> self) {
  return f.construct<SQLErrorEvent>(self.type(), self.bubbles(), self.cancelable(), self.error());
}

// Names the error property; the text and id handed to the base class are not listed separately.
String* SQLErrorEvent_toString(pc::FrameOf<SQLErrorEvent>& f, NN<SQLErrorEvent> self) {
  return netEventText(f, self, "SQLErrorEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s,
                      "error"_s);
}

// A double, stored as given and not checked against the amount of data.
void SampleDataEvent_set_position(pc::FrameOf<SampleDataEvent>& f, NN<SampleDataEvent> self, double value) { set__position(self, value); }

void SampleDataEvent_set_data(pc::FrameOf<SampleDataEvent>& f, NN<SampleDataEvent> self, pc::Value value) { set__data(self, value); }

// The data value is handed to the new event without being copied here.
Event SampleDataEvent_clone(pc::FrameOf<SampleDataEvent>& f, NN<SampleDataEvent> self) {
  return f.construct<SampleDataEvent>(self.type(), self.bubbles(), self.cancelable(), self.position(), self.data());
}

String* SampleDataEvent_toString(pc::FrameOf<SampleDataEvent>& f, NN<SampleDataEvent> self) {
  return netEventText(f, self, "SampleDataEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s, "position"_s, "data"_s);
}

// Source and destination are kept as four separate fields; setting an address leaves its port as
// it was.
void DatagramSocketDataEvent_set_srcAddress(pc::FrameOf<DatagramSocketDataEvent>& f, NN<DatagramSocketDataEvent> self, String* value) { set__srcAddress(self, value); }

// The port is kept as a signed 32-bit number, exactly as given.
void DatagramSocketDataEvent_set_srcPort(pc::FrameOf<DatagramSocketDataEvent>& f, NN<DatagramSocketDataEvent> self, int32_t value) { set__srcPort(self, value); }

void DatagramSocketDataEvent_set_dstAddress(pc::FrameOf<DatagramSocketDataEvent>& f, NN<DatagramSocketDataEvent> self, String* value) { set__dstAddress(self, value); }

void DatagramSocketDataEvent_set_dstPort(pc::FrameOf<DatagramSocketDataEvent>& f, NN<DatagramSocketDataEvent> self, int32_t value) { set__dstPort(self, value); }

void DatagramSocketDataEvent_set_data(pc::FrameOf<DatagramSocketDataEvent>& f, NN<DatagramSocketDataEvent> self, pc::Value value) { set__data(self, value); }

// The order is source address, source port, destination address, destination port, data. Swapping
// the source pair with the destination pair would still compile, since the types are the same.
Event DatagramSocketDataEvent_clone(pc::FrameOf<DatagramSocketDataEvent>& f, NN<DatagramSocketDataEvent> self) {
  return f.construct<DatagramSocketDataEvent>(self.type(), self.bubbles(), self.cancelable(), self.srcAddress(), self.srcPort(), self.dstAddress(), self.dstPort(), self.data());
}

// No eventPhase here, which holds for the socket, resolver, process-exit and volume events below
// as well.
String* DatagramSocketDataEvent_toString(pc::FrameOf<DatagramSocketDataEvent>& f, NN<DatagramSocketDataEvent> self) {
  return netEventText(f, self, "DatagramSocketDataEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "srcAddress"_s, "srcPort"_s, "dstAddress"_s, "dstPort"_s, "data"_s);
}

// The socket is held as an untyped script value, and nothing here checks that it is a socket.
void ServerSocketConnectEvent_set_socket(pc::FrameOf<ServerSocketConnectEvent>& f, NN<ServerSocketConnectEvent> self, pc::Value value) { set__socket(self, value); }

// Original and copy refer to the same socket; cloning the event opens no connection.
Event ServerSocketConnectEvent_clone(pc::FrameOf<ServerSocketConnectEvent>& f, NN<ServerSocketConnectEvent> self) {
  return f.construct<ServerSocketConnectEvent>(self.type(), self.bubbles(), self.cancelable(), self.socket());
}

String* ServerSocketConnectEvent_toString(pc::FrameOf<ServerSocketConnectEvent>& f, NN<ServerSocketConnectEvent> self) {
  return netEventText(f, self, "ServerSocketConnectEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "socket"_s);
}

void DNSResolverEvent_set_host(pc::FrameOf<DNSResolverEvent>& f, NN<DNSResolverEvent> self, String* value) { set__host(self, value); }

// Takes the place of the earlier record list as a whole.
void DNSResolverEvent_set_resourceRecords(pc::FrameOf<DNSResolverEvent>& f, NN<DNSResolverEvent> self, builtin::Array value) { set__resourceRecords(self, value); }

// host goes before resourceRecords, and the record array is passed on without being copied here.
Event DNSResolverEvent_clone(pc::FrameOf<DNSResolverEvent>& f, NN<DNSResolverEvent> self) {
  return f.construct<DNSResolverEvent>(self.type(), self.bubbles(), self.cancelable(), self.host(), self.resourceRecords());
}

String* DNSResolverEvent_toString(pc::FrameOf<DNSResolverEvent>& f, NN<DNSResolverEvent> self) {
  return netEventText(f, self, "DNSResolverEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "host"_s, "resourceRecords"_s);
}

// A double rather than an integer, so it can hold NaN as well as any 32-bit exit code.
void NativeProcessExitEvent_set_exitCode(pc::FrameOf<NativeProcessExitEvent>& f, NN<NativeProcessExitEvent> self, double value) { set__exitCode(self, value); }

Event NativeProcessExitEvent_clone(pc::FrameOf<NativeProcessExitEvent>& f, NN<NativeProcessExitEvent> self) {
  return f.construct<NativeProcessExitEvent>(self.type(), self.bubbles(), self.cancelable(), self.exitCode());
}

String* NativeProcessExitEvent_toString(pc::FrameOf<NativeProcessExitEvent>& f, NN<NativeProcessExitEvent> self) {
  return netEventText(f, self, "NativeProcessExitEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "exitCode"_s);
}

// rootDirectory goes before storageVolume, in the constructor's order.
Event StorageVolumeChangeEvent_clone(pc::FrameOf<StorageVolumeChangeEvent>& f, NN<StorageVolumeChangeEvent> self) {
  return f.construct<StorageVolumeChangeEvent>(self.type(), self.bubbles(), self.cancelable(), self.rootDirectory(), self.storageVolume());
}

String* StorageVolumeChangeEvent_toString(pc::FrameOf<StorageVolumeChangeEvent>& f, NN<StorageVolumeChangeEvent> self) {
  return netEventText(f, self, "StorageVolumeChangeEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "rootDirectory"_s, "storageVolume"_s);
}

// ---- WebSocketEvent, ShaderEvent ----

void WebSocketEvent_ctor(pc::FrameOf<WebSocketEvent>& f, NN<WebSocketEvent> self, String* type, uint32_t format,
                         pc::ObjectHandle data) {
  // The constructor has no bubbles or cancelable parameter: a WebSocketEvent neither bubbles nor
  // can be cancelled.
  f.superConstruct<Event>(self, type, false, false);
  // Stored unchecked; WebSocketEvent_get_stringData later treats the value 1 as text and any other
  // as not text.
  set__format(self, format);
  // May be null: the two getters below each deal with that case in their own way.
  set__data(self, data);
}

// Reading this property has a side effect: it rewinds the payload so that the reader starts at its
// first byte.
pc::ObjectHandle WebSocketEvent_get_data(pc::FrameOf<WebSocketEvent>& f, NN<WebSocketEvent> self) {
  // A missing payload raises a null-reference error here, while stringData returns null for it.
  if (_data(self).isNull()) f.throwNullReference();
  // If a handler has read 10 bytes and then asks the event for data again, the position goes from
  // 10 back to 0. Code that reads in steps should hold on to the object instead of fetching it
  // from the event each time.
  f.set(pc::Value::ofObject(_data(self).p), "position"_n, int32_t(0));
  return _data(self);
}

// The whole payload as UTF-8 text, for a text message only.
String* WebSocketEvent_get_stringData(pc::FrameOf<WebSocketEvent>& f, NN<WebSocketEvent> self) {
  // Returns null instead of raising an error, so a handler can test stringData to tell a text
  // message from another kind.
  if (_format(self) != 1 || _data(self).isNull()) return nullptr;
  pc::Value bytes = pc::Value::ofObject(_data(self).p);
  // readUTFBytes starts at the current position, so the payload has to be rewound first. With 5
  // bytes of which 2 were already read, asking for length bytes would otherwise want 5 where 3
  // remain.
  f.set(bytes, "position"_n, int32_t(0));
  // length is the full byte count, not a character count. The read moves the position to the end,
  // which the data getter undoes on its next use.
  return f.toString(f.call(bytes, "readUTFBytes"_n, f.get(bytes, "length"_n)));
}

// bitmapData, byteArray and vector are independent fields: setting one does not clear the other
// two.
void ShaderEvent_set_bitmapData(pc::FrameOf<ShaderEvent>& f, NN<ShaderEvent> self,
                                api::glint_display::BitmapData value) {
  set__bitmapData(self, value);
}
void ShaderEvent_set_byteArray(pc::FrameOf<ShaderEvent>& f, NN<ShaderEvent> self, pc::ObjectHandle value) {
  set__byteArray(self, value);
}
void ShaderEvent_set_vector(pc::FrameOf<ShaderEvent>& f, NN<ShaderEvent> self, pc::Value value) {
  set__vector(self, value);
}

// The three result holders are passed on as they are, including those that were not set.
Event ShaderEvent_clone(pc::FrameOf<ShaderEvent>& f, NN<ShaderEvent> self) {
  return f.construct<ShaderEvent>(self.type(), self.bubbles(), self.cancelable(), self.bitmapData(),
                                  self.byteArray(), self.vector());
}

// All three result properties are named, whichever of them is in use.
String* ShaderEvent_toString(pc::FrameOf<ShaderEvent>& f, NN<ShaderEvent> self) {
  return netEventText(f, self, "ShaderEvent"_s, "type"_s, "bubbles"_s, "cancelable"_s, "eventPhase"_s,
                     "bitmapData"_s, "byteArray"_s, "vector"_s);
}

}  // namespace api::impl
