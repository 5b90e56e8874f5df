// NetGroup's script half: every operation but the natives is one `invoke`
// of a command number; the have and want ranges are checked here first.
#include "bodies/NetConnection.bodies.h"
#include "api/glint/events/EventDispatcher.h"
#include "api/glint/net/NetConnection.h"
#include "api/glint/net/NetGroup.h"
#include "api/glint/net/NetGroupInfo.h"
#include "api/glint/events/NetStatusEvent.h"
#include "NetConnection.native.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"
#include "vm/core/pool/abc_names.h"
#include <string>

namespace api::impl {

using api::glint_net::NetConnection;
using api::glint_net::NetGroup;
using api::glint_net::NetGroupInfo;
namespace cmd = api::natives;

namespace {

// Turns script calls on a group into numbered commands: a function packs its arguments as
// `pc::Value`s, hands them to `self.invoke` and converts the answer to the type script expects. No
// state is kept here, so the group's own object holds whatever a command reads or changes. Status
// travels the other way, with `NetGroup_onStatus` wrapping the info in an event and dispatching it
// on the group. The text answers that may be absent go through `asText`, which keeps null and
// undefined as a null String instead of converting them. `NetGroupInfo_toString` stands apart and
// only formats counters.
String* asText(pc::FrameOf<NetGroup>& f, pc::Value v) { return v.isNullOrUndefined() ? nullptr : f.toString(v); }

// Indices run from 0 to 2^53; NaN passes (the group ignores it), and a
// start after the end is the group's to judge.
void changeObjects(pc::FrameOf<NetGroup>& f, NN<NetGroup> self, uint32_t command, bool add, double start,
                   double end) {
  // 2^53: up to here a double holds every whole number exactly; at 2^53 + 1 neighbouring indices
  // would fall together.
  constexpr double kLimit = 9007199254740992.0;
  // The tests ask what is out of range, and a comparison with NaN is false, which is how NaN gets
  // through; asking "not within 0 to the limit" would refuse it. Both bounds are themselves
  // allowed: (0, 2^53) passes, (-1, 5) and (0, Infinity) throw, and (5, 3) passes since the order
  // is not compared.
  if (end > kLimit || start < 0 || start > kLimit || end < 0) f.toplevel()->throwRangeError(2006);
  // The command picks the have or the want set and the flag picks adding or removing, so two
  // commands serve four script methods.
  self.invoke(command, {pc::Value::of(add), f.number(start), f.number(end)});
}

}  // namespace

void NetGroup_ctor(pc::FrameOf<NetGroup>& f, NN<NetGroup> self, NetConnection connection, String* groupspec) {
  // The dispatcher base is built before the group joins its connection, because
  // `NetGroup_onStatus` sends its events through it.
  f.superConstruct<api::glint_events::EventDispatcher>(self, pc::Value::null());
  self.ctor(connection, groupspec);
}

void NetGroup_onStatus(pc::FrameOf<NetGroup>& f, NN<NetGroup> self, pc::Value info) {
  auto event = f.construct<api::glint_events::NetStatusEvent>(f.str("status"_s), false, false, info);
  // Dispatched by the script name, with the group itself as the receiver, so listeners added to
  // the group hear it.
  f.call(self, "dispatchEvent"_n, pc::Value::ofObject(event.p));
}

void NetGroup_close(pc::FrameOf<NetGroup>&, NN<NetGroup> self) { self.invoke(cmd::kGroupClose); }

String* NetGroup_get_replicationStrategy(pc::FrameOf<NetGroup>& f, NN<NetGroup> self) {
  // Goes straight to `toString`, without the null test that `asText` makes for the receive mode.
  return f.toString(self.invoke(cmd::kGroupGetReplicationStrategy));
}

void NetGroup_set_replicationStrategy(pc::FrameOf<NetGroup>&, NN<NetGroup> self, String* value) {
  self.invoke(cmd::kGroupSetReplicationStrategy, {pc::Value::of(value)});
}

void NetGroup_addHaveObjects(pc::FrameOf<NetGroup>& f, NN<NetGroup> self, double startIndex, double endIndex) {
  changeObjects(f, self, cmd::kGroupUpdateHaveBlocks, true, startIndex, endIndex);
}
void NetGroup_removeHaveObjects(pc::FrameOf<NetGroup>& f, NN<NetGroup> self, double startIndex, double endIndex) {
  // Same command as adding; only the false flag makes it a removal.
  changeObjects(f, self, cmd::kGroupUpdateHaveBlocks, false, startIndex, endIndex);
}
void NetGroup_addWantObjects(pc::FrameOf<NetGroup>& f, NN<NetGroup> self, double startIndex, double endIndex) {
  // Wants have their own command number, so a change here leaves the have command untouched. The
  // range rules are the same.
  changeObjects(f, self, cmd::kGroupUpdateWantBlocks, true, startIndex, endIndex);
}
void NetGroup_removeWantObjects(pc::FrameOf<NetGroup>& f, NN<NetGroup> self, double startIndex, double endIndex) {
  changeObjects(f, self, cmd::kGroupUpdateWantBlocks, false, startIndex, endIndex);
}

void NetGroup_writeRequestedObject(pc::FrameOf<NetGroup>&, NN<NetGroup> self, int32_t requestID, pc::Value object) {
  // The ID ties the answer to one request; the object is passed on as the value script gave, with
  // no conversion here.
  self.invoke(cmd::kGroupWriteRequestedBlock, {pc::Value::of(requestID), object});
}

void NetGroup_denyRequestedObject(pc::FrameOf<NetGroup>&, NN<NetGroup> self, int32_t requestID) {
  // The other answer to a request: the ID alone, with no object.
  self.invoke(cmd::kGroupDenyRequestedBlock, {pc::Value::of(requestID)});
}

double NetGroup_get_estimatedMemberCount(pc::FrameOf<NetGroup>& f, NN<NetGroup> self) {
  return f.toNumber(self.invoke(cmd::kGroupGetEstimatedMemberCount));
}

double NetGroup_get_neighborCount(pc::FrameOf<NetGroup>& f, NN<NetGroup> self) {
  return f.toNumber(self.invoke(cmd::kGroupGetNeighborCount));
}

String* NetGroup_get_receiveMode(pc::FrameOf<NetGroup>& f, NN<NetGroup> self) {
  return asText(f, self.invoke(cmd::kGroupGetReceiveMode));
}

void NetGroup_set_receiveMode(pc::FrameOf<NetGroup>&, NN<NetGroup> self, String* value) {
  self.invoke(cmd::kGroupSetReceiveMode, {pc::Value::of(value)});
}

String* NetGroup_post(pc::FrameOf<NetGroup>& f, NN<NetGroup> self, pc::Value message) {
  // A null String tells the caller that the command answered null or undefined, which would be
  // lost if it were turned into text.
  return asText(f, self.invoke(cmd::kGroupPost, {message}));
}

String* NetGroup_sendToNearest(pc::FrameOf<NetGroup>& f, NN<NetGroup> self, pc::Value message, String* groupAddress) {
  // Arguments are matched by position: message, address, then two places this method has no values
  // for, filled with null so that the list is four long.
  return asText(f, self.invoke(cmd::kGroupSendToNearest,
                               {message, pc::Value::of(groupAddress), pc::Value::null(), pc::Value::null()}));
}

String* NetGroup_sendToNeighbor(pc::FrameOf<NetGroup>& f, NN<NetGroup> self, pc::Value message, String* sendMode) {
  return asText(f, self.invoke(cmd::kGroupSendToNeighbor, {message, pc::Value::of(sendMode)}));
}

String* NetGroup_sendToAllNeighbors(pc::FrameOf<NetGroup>& f, NN<NetGroup> self, pc::Value message) {
  // Shares the command of `NetGroup_sendToNeighbor` with the mode fixed, so it equals sending to a
  // neighbor with "allNeighbors" as `sendMode`.
  return asText(f, self.invoke(cmd::kGroupSendToNeighbor, {message, pc::Value::of(f.str("allNeighbors"_s))}));
}

bool NetGroup_addNeighbor(pc::FrameOf<NetGroup>& f, NN<NetGroup> self, String* peerID) {
  return f.toBoolean(self.invoke(cmd::kGroupAddNeighbor, {pc::Value::of(peerID)}));
}

bool NetGroup_addMemberHint(pc::FrameOf<NetGroup>& f, NN<NetGroup> self, String* peerID) {
  return f.toBoolean(self.invoke(cmd::kGroupAddMemberHint, {pc::Value::of(peerID)}));
}

String* NetGroupInfo_toString(pc::FrameOf<NetGroupInfo>& f, NN<NetGroupInfo> self) {
  std::string out;
  auto field = [&](const char* name, double value) {
    // The space goes in front of a field when something is already written, so the text neither
    // starts nor ends with one: "a=1 b=2".
    if (!out.empty()) out += ' ';
    out += name;
    out += '=';
    // Uses script's own number conversion, so 1500.0 reads "1500" as it would in script, not in a
    // C++ format.
    tq::appendStringUtf8(out, f.toString(f.number(value)));
  };
  field("postingSendDataBytesPerSecond", m_postingSendDataBytesPerSecond(self));
  field("postingSendControlBytesPerSecond", m_postingSendControlBytesPerSecond(self));
  field("postingReceiveDataBytesPerSecond", m_postingReceiveDataBytesPerSecond(self));
  field("postingReceiveControlBytesPerSecond", m_postingReceiveControlBytesPerSecond(self));
  field("routingSendBytesPerSecond", m_routingSendBytesPerSecond(self));
  field("routingReceiveBytesPerSecond", m_routingReceiveBytesPerSecond(self));
  field("objectReplicationSendBytesPerSecond", m_objectReplicationSendBytesPerSecond(self));
  field("objectReplicationReceiveBytesPerSecond", m_objectReplicationReceiveBytesPerSecond(self));
  // The length is given with the bytes, so the text does not depend on a terminator.
  return f.core()->newStringUTF8(out.data(), int32_t(out.size()));
}

}  // namespace api::impl
