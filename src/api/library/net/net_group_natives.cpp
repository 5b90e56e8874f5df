// NetGroup natives: the constructor's checks and join, the commands its
// script half runs by number, the statistics record and the address
// getters, and the group's status events the host delivers.
#include <cmath>
#include <string>

#include "NetConnection.native.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/script/guarded_script.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"

namespace api::natives {

using namespace tq;

namespace netgroup {

constexpr uint32_t kNetGroupInfoClass = 591;
// These numbers are paired with an error class where they are thrown: 2126 and 2129 as
// ArgumentError, 2154 as a plain Error.
constexpr int32_t kGroupNotConnected = 2126;
constexpr int32_t kGroupConnectFailed = 2129;
constexpr int32_t kGroupObjectInvalid = 2154;

String* groupText(ScriptCore* core, const std::string& text) {
  return core->newStringUTF8(text.data(), int32_t(text.size()));
}

// An absent value becomes null while an empty string stays text, so script can tell the two apart.
Atom groupOptionalText(ScriptCore* core, const std::optional<std::string>& text) {
  return text ? groupText(core, *text)->toAtom() : kNullObjectAtom;
}

// The null string carries a string tag but has no text, so it needs its own test.
bool isGroupText(Atom a) { return atomIsString(a) && a != kNullStringAtom; }
// Accepts the null string too. Callers use isGroupText() afterwards to learn whether there is real
// text to read.
bool isGroupTextOrNull(Atom a) { return atomIsString(a) || atomIsNull(a) || atomIsUndefinedWord(a); }

// The one AMF0 value the host delivered (undefined when there is none).
Atom decodeGroupInfo(Toplevel* top, const std::string& bytes) {
  // Reads one AMF0 value whatever the group's own encoding is; bytes after it are ignored.
  ByteArrayObject* in = byteArrayClassOf(top)->constructNoArgs();
  ByteArray& b = in->bytes();
  if (!bytes.empty()) b.write(bytes.data(), uint32_t(bytes.size()));
  b.setPosition(0);
  return b.bytesAvailable() > 0 ? top->readObject(0, in) : kUndefinedAtom;
}

}  // namespace netgroup

using namespace netgroup;

NetGroupObject::NetGroupObject(DispatchTable* table, ScriptObject* delegate)
    : NetBridgeObject(table, delegate, "glint.net::NetGroup") {}

NetGroupObject::~NetGroupObject() {
  // Leaves the group without events.
  link_.reset();
  connection_ = nullptr;
}

bool NetGroupObject::gcTrace(Collector* c, size_t cursor) {
  // Tracing keeps the connection alive for as long as the group object is.
  connection_.trace(c);
  return NetBridgeObject::gcTrace(c, cursor);
}

// The checks run from general to specific: a null connection, one that is not connected
// (ArgumentError 2126), then one whose peer side is not ready (2129, with the group spec in its
// message). If one throws, link_ stays unset and later commands report 2154.
void NetGroupObject::ctor(api::glint_net::NetConnection connection, String* groupspec) {
  Toplevel* top = toplevel();
  throwIfNull(this, connection.p, "connection");
  auto* nc = dynamic_cast<NetConnectionObject*>(static_cast<ScriptObject*>(connection.p));
  // An object of another type leaves link null and so gets the same error as an unconnected one.
  NetConnectionLink* link = nc ? nc->link() : nullptr;
  if (!link || !link->connected()) top->throwArgumentError(kGroupNotConnected);
  if (!link->peerReady())
    top->throwArgumentError(kGroupConnectFailed, {groupspec ? groupspec : groupText(core(), "null")});
  connection_ = nc;
  // Copied once, so changing the connection's encoding later does not affect this group.
  objectEncoding_ = nc->get_objectEncoding();
  // With peer-to-peer turned off in the player's configuration the group link is still opened, but
  // told not to join.
  bool join = true;
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  if (CorePlayer* player = core->player())
    if (player->globals() && player->globals()->config().rtmfpP2PDisable) join = false;
  // An empty group spec and a null one differ: openGroup() gets a pointer to the text for the
  // first and nullptr for the second.
  const std::string spec = groupspec ? utf8Text(groupspec) : std::string();
  link_ = link->openGroup(this, groupspec ? &spec : nullptr, join);
}

std::string NetGroupObject::serialize(Atom value) {
  Toplevel* top = toplevel();
  ByteArrayObject* out = byteArrayClassOf(top)->constructNoArgs();
  // Format 3 is used only when the group's encoding is exactly 3; any other value writes AMF0.
  top->writeObject(objectEncoding_ == 3 ? 3 : 0, out, value);
  const ByteArray& b = out->bytes();
  return std::string(reinterpret_cast<const char*>(b.readableData()), b.length());
}

// Tells two states apart: no link at all is an Error 2154, a link that is not connected is an
// ArgumentError 2126.
NetGroupLink& NetGroupObject::connectedLink() {
  if (!link_) toplevel()->throwError(builtin_classes::kError, kGroupObjectInvalid);
  if (!link_->connected()) toplevel()->throwArgumentError(kGroupNotConnected);
  return *link_;
}

pc::Value NetGroupObject::invoke(uint32_t command, int32_t count, const uint64_t* args) {
  return pc::Value::fromWord(invokeCommand(command, count, reinterpret_cast<const Atom*>(args)));
}

Atom NetGroupObject::runCommand(uint32_t command, int32_t count, const Atom* args) {
  ScriptCore* core = this->core();
  // Handled before connectedLink(), so closing a group that has ended or never opened does not
  // throw.
  if (command == kGroupClose) {
    if (link_) link_->close();
    return kUndefinedAtom;
  }
  // Every other command needs a connected group, so even an unknown number throws when there is
  // none.
  NetGroupLink& link = connectedLink();
  // A command given other arguments than it takes does nothing.
  auto text = [&](int32_t i) { return utf8Text(core->atomToString(args[i])); };
  // The text() helper reads args[i] without testing the count, so a case has to check count and
  // type before calling it.
  switch (command) {
    case kGroupPost:
      if (count != 1) return kUndefinedAtom;
      return groupOptionalText(core, link.post(serialize(args[0])));
    case kGroupSendToNearest:
      // Four arguments are accepted as well as two, but just the first two are used.
      if ((count != 2 && count != 4) || !isGroupText(args[1])) return kUndefinedAtom;
      return groupOptionalText(core, link.sendToNearest(serialize(args[0]), text(1)));
    case kGroupSendToNeighbor: {
      if (count != 2 || !isGroupTextOrNull(args[1])) return kUndefinedAtom;
      // Null or undefined as the second argument is allowed and reaches the link as nullptr, not
      // as an empty string.
      const std::string mode = isGroupText(args[1]) ? text(1) : std::string();
      return groupOptionalText(core, link.sendToNeighbor(serialize(args[0]), isGroupText(args[1]) ? &mode : nullptr));
    }
    case kGroupGetReceiveMode:
      return groupOptionalText(core, link.receiveMode());
    case kGroupSetReceiveMode:
      if (count != 1 || !isGroupText(args[0])) return kUndefinedAtom;
      link.setReceiveMode(text(0));
      return kUndefinedAtom;
    case kGroupGetEstimatedMemberCount:
      return atomFromDouble(core->collector(), link.estimatedMemberCount());
    case kGroupGetNeighborCount:
      return atomFromDouble(core->collector(), link.neighborCount());
    case kGroupGetLocalCoverageFrom:
    case kGroupGetLocalCoverageTo:
      // One link call gives both ends; true asks for the "from" one.
      return groupText(core, link.localCoverage(command == kGroupGetLocalCoverageFrom))->toAtom();
    case kGroupGetReplicationStrategy:
      return groupText(core, link.replicationStrategy())->toAtom();
    case kGroupSetReplicationStrategy:
      if (count != 1 || !isGroupText(args[0])) return kUndefinedAtom;
      link.setReplicationStrategy(text(0));
      return kUndefinedAtom;
    case kGroupUpdateHaveBlocks:
    case kGroupUpdateWantBlocks:
      // The types are tested first because the conversions below would otherwise run on whatever
      // script passed.
      if (count != 3 || !atomIsBoolean(args[0]) || !atomIsNumber(args[1]) || !atomIsNumber(args[2]))
        return kUndefinedAtom;
      // Both commands share this call and differ in the first flag. The two numbers are passed on
      // as they are, without narrowing to integers.
      link.changeObjects(command == kGroupUpdateHaveBlocks, args[0] == kTrueAtom, atomToNumber(args[1]),
                         atomToNumber(args[2]));
      return kUndefinedAtom;
    case kGroupWriteRequestedBlock:
      if (count != 2 || !atomIsNumber(args[0])) return kUndefinedAtom;
      // The number is cut to 32 bits and taken as unsigned, so -1 becomes 4294967295.
      link.writeRequestedObject(uint32_t(atomToInt32(args[0])), serialize(args[1]));
      return kUndefinedAtom;
    case kGroupDenyRequestedBlock:
      if (count != 1 || !atomIsNumber(args[0])) return kUndefinedAtom;
      link.denyRequestedObject(uint32_t(atomToInt32(args[0])));
      return kUndefinedAtom;
    case kGroupAddNeighbor:
    case kGroupAddMemberHint:
      if (count != 1 || !isGroupText(args[0])) return kUndefinedAtom;
      // Unlike the other commands that change the group, this one tells script whether the link
      // accepted the peer.
      return link.addPeer(text(0), command == kGroupAddMemberHint) ? kTrueAtom : kFalseAtom;
    default:
      return kUndefinedAtom;
  }
}

api::glint_net::NetGroupInfo NetGroupObject::get_info() {
  // Requires a link but not a connected one, so the statistics can still be read after the group
  // has disconnected.
  if (!link_) toplevel()->throwError(builtin_classes::kError, kGroupObjectInvalid);
  double rates[8];
  link_->statistics(rates);
  ScriptCore* core = this->core();
  // Nine entries for eight values: entry 0 is the receiver's place, which construct(8) does not
  // count. rates[0] therefore goes to argv[1] and rates[7] to argv[8]. The order must match the
  // parameters of the info class's constructor.
  Atom argv[9];
  argv[0] = kNullObjectAtom;
  for (int i = 0; i < 8; ++i) argv[1 + i] = atomFromDouble(core->collector(), rates[i]);
  Atom made = static_cast<PlayerScriptCore*>(core)->apiClass(toplevel(), kNetGroupInfoClass)->construct(8, argv);
  return pc::handleOf<api::glint_net::NetGroupInfo>(static_cast<ScriptObject*>(atomPointer(made)));
}

String* NetGroupObject::convertPeerIDToGroupAddress(String* peerID) {
  // Comes before the null test, so a null peer ID gives empty text on a connected group and still
  // throws on an unconnected one.
  NetGroupLink& link = connectedLink();
  return groupText(core(), peerID ? link.groupAddressOf(utf8Text(peerID)) : std::string());
}

// Throws when the group is not connected, as connectedLink() does for the commands.
String* NetGroupObject::get_localCoverageFrom() { return groupText(core(), connectedLink().localCoverage(true)); }
String* NetGroupObject::get_localCoverageTo() { return groupText(core(), connectedLink().localCoverage(false)); }

bool NetGroupObject::netStatus(const std::string& amf0Info) {
  // False tells the host that no listener was there; the info is not decoded in that case.
  if (!dispatcher()->hasEventListener(internEventType("netStatus"))) return false;
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  PlayerScriptCore::RunAsCode asCreator(core, creatorCode());
  runGuardedScript(this, [&] {
    // Decoding happens inside the guard and under the creator's code context, so a bad value is
    // dealt with like any script failure. Empty bytes dispatch undefined.
    dispatchNetStatusInfo(decodeGroupInfo(toplevel(), amf0Info));
  });
  return true;
}

}  // namespace api::natives
