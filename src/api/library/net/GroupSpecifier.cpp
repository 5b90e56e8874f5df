// GroupSpecifier: builds the text that names a peer group (the encodings
// are group_specifier_codec.h's; this file keeps the slots and throws).
#include <string>

#include "bodies/NetConnection.bodies.h"
#include "api/glint/net/GroupSpecifier.h"
#include "api/library/net/group_specifier_codec.h"
#include "netbase/security/context_table.h"
#include "player/script/native_checks.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/abc_names.h"

namespace api::impl {

using api::glint_net::GroupSpecifier;
namespace gs = tq::groupspec;

namespace {

// The length comes from the std::string, so a zero byte in the text does not cut it short. An
// empty text becomes an empty String and not null, which is how the slots cleared with "" come to
// hold an object.
String* specText(pc::Frame& f, const std::string& text) {
  return f.core()->newStringUTF8(text.data(), int32_t(text.size()));
}

// Null reads as empty text, so the builders below can join slots without testing each one.
std::string slotText(String* s) { return s ? tq::utf8Text(s) : std::string(); }

// Only kRange becomes a RangeError; each other fault kind falls through to ArgumentError, so a new
// kind lands there unless it gets a branch of its own.
[[noreturn]] void throwSpecFault(pc::Frame& f, gs::Fault fault, const char* message) {
  String* m = f.core()->newStringLatin1(message);
  if (fault == gs::Fault::kRange)
    f.throwValue(pc::Value::ofObject(f.construct<builtin::RangeError>(m).p));
  f.throwValue(pc::Value::ofObject(f.construct<builtin::ArgumentError>(m).p));
}

// The fault is looked at first and throwSpecFault does not return, so e.text is used only when the
// encoding worked.
String* checked(pc::Frame& f, const gs::Encoded& e) {
  if (e.fault != gs::Fault::kNone) throwSpecFault(f, e.fault, e.message);
  return specText(f, e.text);
}

// Keeps "no port" apart from "a port that is zero", which the number alone could not tell. Null or
// undefined leaves given false and the other fields at their defaults; 0 gives given true, number
// 0, truthy false; the string "0" gives number 0 but truthy true.
gs::PortArg portArg(pc::Frame& f, pc::Value port) {
  gs::PortArg p;
  p.given = !port.isNullOrUndefined();
  if (p.given) {
    p.number = f.toNumber(port);
    p.truthy = f.toBoolean(port);
  }
  return p;
}

// Shared by the instance method and the static encoder, so both refuse the same input. A null
// source is passed as a null pointer and an empty one as a pointer to empty text; s is a named
// local because the encoder gets its address.
String* multicastAddress(pc::Frame& f, String* address, pc::Value port, String* source) {
  const std::string s = slotText(source);
  return checked(f, gs::encodeIpMulticastAddress(slotText(address), portArg(f, port), source ? &s : nullptr));
}

// A flag has no boolean of its own: it is on exactly when its slot holds a non-empty option text,
// the one flag() stored.
bool isSet(String* slot) { return slot && slot->length() > 0; }

String* flag(pc::Frame& f, bool on, const char* option) { return specText(f, on ? option : ""); }

}  // namespace

// An empty or null name throws before a single slot is written. After that each option slot gets
// at least empty text, partly through the public setters and the two password methods, whose null
// password takes their clearing branch.
void GroupSpecifier_ctor(pc::FrameOf<GroupSpecifier>& f, NN<GroupSpecifier> self, String* name) {
  f.superConstruct<GroupSpecifier::Base>(self);
  if (!name || name->length() == 0) throwSpecFault(f, gs::Fault::kArgument, "Name can not be empty");
  // The tag is the name's UTF-8 bytes in hex, wrapped by toOption: for the name "ab" the bytes are
  // 61 62 and the payload is "6162".
  set_m_tag(self, specText(f, gs::toOption(14, gs::bytesToHex(tq::utf8Text(name)))));
  set_m_unique(self, specText(f, ""));
  self.set_routingEnabled(false);
  self.set_multicastEnabled(false);
  self.set_objectReplicationEnabled(false);
  self.set_postingEnabled(false);
  self.setPublishPassword(nullptr, nullptr);
  self.setPostingPassword(nullptr, nullptr);
  set_m_ipMulticastAddresses(self, specText(f, ""));
  set_m_bootstrapPeers(self, specText(f, ""));
  self.set_serverChannelEnabled(false);
  self.set_peerToPeerDisabled(false);
  self.set_ipMulticastMemberUpdatesEnabled(false);
  // Movies from version 18 on name the specifier version they need.
  tq::SecurityContext* context = tq::currentSecurityContext(f.toplevel());
  // The && is evaluated before the ?:, so a missing context counts as old content and gives 1.
  // With 1 the groupspec text leaves the version option out.
  set_m_minGroupspecVersion(self, context && context->version >= 18 ? 2 : 1);
}

// Overwrites the slot, so a specifier has at most one random part however often this is called.
// Text built before the call differs from text built after it, and so names another group.
void GroupSpecifier_makeUnique(pc::FrameOf<GroupSpecifier>& f, NN<GroupSpecifier> self) {
  set_m_unique(self, specText(f, gs::toOption(14, *gs::cryptoRandomHex(32))));
}

bool GroupSpecifier_get_routingEnabled(pc::FrameOf<GroupSpecifier>&, NN<GroupSpecifier> self) {
  return isSet(m_routing(self));
}
void GroupSpecifier_set_routingEnabled(pc::FrameOf<GroupSpecifier>& f, NN<GroupSpecifier> self, bool v) {
  set_m_routing(self, flag(f, v, "0100"));
}
bool GroupSpecifier_get_multicastEnabled(pc::FrameOf<GroupSpecifier>&, NN<GroupSpecifier> self) {
  return isSet(m_multicast(self));
}
void GroupSpecifier_set_multicastEnabled(pc::FrameOf<GroupSpecifier>& f, NN<GroupSpecifier> self, bool v) {
  set_m_multicast(self, flag(f, v, "0101"));
}
bool GroupSpecifier_get_objectReplicationEnabled(pc::FrameOf<GroupSpecifier>&, NN<GroupSpecifier> self) {
  return isSet(m_objectReplication(self));
}
void GroupSpecifier_set_objectReplicationEnabled(pc::FrameOf<GroupSpecifier>& f, NN<GroupSpecifier> self, bool v) {
  set_m_objectReplication(self, flag(f, v, "0102"));
}
bool GroupSpecifier_get_postingEnabled(pc::FrameOf<GroupSpecifier>&, NN<GroupSpecifier> self) {
  return isSet(m_posting(self));
}
void GroupSpecifier_set_postingEnabled(pc::FrameOf<GroupSpecifier>& f, NN<GroupSpecifier> self, bool v) {
  set_m_posting(self, flag(f, v, "0103"));
}
bool GroupSpecifier_get_peerToPeerDisabled(pc::FrameOf<GroupSpecifier>&, NN<GroupSpecifier> self) {
  return isSet(m_disablePeerToPeer(self));
}
void GroupSpecifier_set_peerToPeerDisabled(pc::FrameOf<GroupSpecifier>& f, NN<GroupSpecifier> self, bool v) {
  set_m_disablePeerToPeer(self, flag(f, v, "010d"));
}
bool GroupSpecifier_get_ipMulticastMemberUpdatesEnabled(pc::FrameOf<GroupSpecifier>&, NN<GroupSpecifier> self) {
  return isSet(m_ipMulticastMemberUpdates(self));
}
void GroupSpecifier_set_ipMulticastMemberUpdatesEnabled(pc::FrameOf<GroupSpecifier>& f, NN<GroupSpecifier> self,
                                                        bool v) {
  set_m_ipMulticastMemberUpdates(self, flag(f, v, "011b"));
}
bool GroupSpecifier_get_serverChannelEnabled(pc::FrameOf<GroupSpecifier>&, NN<GroupSpecifier> self) {
  return isSet(m_openServerChannel(self));
}
void GroupSpecifier_set_serverChannelEnabled(pc::FrameOf<GroupSpecifier>& f, NN<GroupSpecifier> self, bool v) {
  set_m_openServerChannel(self, flag(f, v, "010c"));
}

// One password feeds two slots that must change together: its bytes in hex go to authorizations(),
// while the salted hash goes into the groupspec itself. A null or empty password clears both and
// ignores the salt. A null salt reaches the hash as a null pointer, an empty one as empty text.
void GroupSpecifier_setPublishPassword(pc::FrameOf<GroupSpecifier>& f, NN<GroupSpecifier> self, String* password,
                                       String* salt) {
  if (!password || password->length() == 0) {
    set_m_publishAuth(self, specText(f, ""));
    set_m_publishAuthHash(self, specText(f, ""));
    return;
  }
  const std::string bytes = tq::utf8Text(password);
  const std::string s = slotText(salt);
  set_m_publishAuth(self, specText(f, gs::toOption(21, gs::bytesToHex(bytes))));
  set_m_publishAuthHash(self, specText(f, gs::toOption(5, gs::saltedSha256(salt ? &s : nullptr, bytes))));
}

// Follows setPublishPassword with 23 and 7 in place of 21 and 5. The 23 must stay equal to the one
// in encodePostingAuthorization, since both produce the same option.
void GroupSpecifier_setPostingPassword(pc::FrameOf<GroupSpecifier>& f, NN<GroupSpecifier> self, String* password,
                                       String* salt) {
  if (!password || password->length() == 0) {
    set_m_postingAuth(self, specText(f, ""));
    set_m_postingAuthHash(self, specText(f, ""));
    return;
  }
  const std::string bytes = tq::utf8Text(password);
  const std::string s = slotText(salt);
  set_m_postingAuth(self, specText(f, gs::toOption(23, gs::bytesToHex(bytes))));
  set_m_postingAuthHash(self, specText(f, gs::toOption(7, gs::saltedSha256(salt ? &s : nullptr, bytes))));
}

// Appends to the text already there and does not look for duplicates: the same peer added twice
// appears twice. A null peerID is encoded as empty text.
void GroupSpecifier_addBootstrapPeer(pc::FrameOf<GroupSpecifier>& f, NN<GroupSpecifier> self, String* peerID) {
  set_m_bootstrapPeers(self, specText(f, slotText(m_bootstrapPeers(self)) + gs::toOption(11, slotText(peerID))));
}

void GroupSpecifier_addIPMulticastAddress(pc::FrameOf<GroupSpecifier>& f, NN<GroupSpecifier> self, String* address,
                                          pc::Value port, String* source) {
  // The option is encoded before the slot is read or written, so an address or port that throws
  // leaves the list as it was.
  String* option = multicastAddress(f, address, port, source);
  set_m_ipMulticastAddresses(self, specText(f, slotText(m_ipMulticastAddresses(self)) + slotText(option)));
}

String* GroupSpecifier_groupspecWithoutAuthorizations(pc::FrameOf<GroupSpecifier>& f, NN<GroupSpecifier> self) {
  std::string out = "G:";
  const int32_t version = m_minGroupspecVersion(self);
  if (version > 1) out += gs::toOption(127, gs::vlu(uint32_t(version)));
  // The order of this list is the order in the text, and slots that are off add nothing. At
  // version 1, with routing on and a tag T as the sole other option, the result is "G:" + "0100" +
  // T + "00". Reordering the slots would give different text for the same settings.
  for (String* slot : {m_routing(self), m_multicast(self), m_objectReplication(self), m_posting(self),
                       m_publishAuthHash(self), m_postingAuthHash(self), m_openServerChannel(self),
                       m_disablePeerToPeer(self), m_tag(self), m_unique(self), m_ipMulticastMemberUpdates(self)})
    out += slotText(slot);
  // This marks the end of the options above; multicast addresses and bootstrap peers are written
  // after it.
  out += "00";
  out += slotText(m_ipMulticastAddresses(self)) + slotText(m_bootstrapPeers(self));
  return specText(f, out);
}

String* GroupSpecifier_authorizations(pc::FrameOf<GroupSpecifier>& f, NN<GroupSpecifier> self) {
  return specText(f, slotText(m_publishAuth(self)) + slotText(m_postingAuth(self)));
}

// The authorizations follow the complete groupspec as a suffix, so the text without them is a
// prefix of this one. toString returns this longer form, password options included.
String* GroupSpecifier_groupspecWithAuthorizations(pc::FrameOf<GroupSpecifier>& f, NN<GroupSpecifier> self) {
  return specText(f, slotText(self.groupspecWithoutAuthorizations()) + slotText(self.authorizations()));
}

String* GroupSpecifier_toString(pc::FrameOf<GroupSpecifier>&, NN<GroupSpecifier> self) {
  return self.groupspecWithAuthorizations();
}

int32_t GroupSpecifier_get_minGroupspecVersion(pc::FrameOf<GroupSpecifier>&, NN<GroupSpecifier> self) {
  return m_minGroupspecVersion(self);
}
// Only the lower end is clamped: 0 and -5 become 1, while 7 is kept although
// maxSupportedGroupspecVersion says 2.
void GroupSpecifier_set_minGroupspecVersion(pc::FrameOf<GroupSpecifier>&, NN<GroupSpecifier> self, int32_t v) {
  set_m_minGroupspecVersion(self, v < 1 ? 1 : v);
}

// There is no early return for a missing password as in setPostingPassword; null goes to toOption
// as empty text.
String* GroupSpecifier_static_encodePostingAuthorization(pc::Frame& f, NN<GroupSpecifier::Class>, String* password) {
  return specText(f, gs::toOption(23, gs::bytesToHex(slotText(password))));
}
String* GroupSpecifier_static_encodePublishAuthorization(pc::Frame& f, NN<GroupSpecifier::Class>, String* password) {
  return specText(f, gs::toOption(21, gs::bytesToHex(slotText(password))));
}
String* GroupSpecifier_static_encodeIPMulticastAddressSpec(pc::Frame& f, NN<GroupSpecifier::Class>, String* address,
                                                           pc::Value port, String* source) {
  return multicastAddress(f, address, port, source);
}
String* GroupSpecifier_static_encodeBootstrapPeerIDSpec(pc::Frame& f, NN<GroupSpecifier::Class>, String* peerID) {
  return specText(f, gs::toOption(11, slotText(peerID)));
}
int32_t GroupSpecifier_static_get_maxSupportedGroupspecVersion(pc::Frame&, NN<GroupSpecifier::Class>) { return 2; }

}  // namespace api::impl
