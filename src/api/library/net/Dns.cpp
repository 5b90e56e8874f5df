// DNS and network-interface classes: data records with plain setters, a
// resolver whose look-up reports 2014, and a NetworkInfo nobody can make.
#include "bodies/Dns.bodies.h"
#include "api/glint/events/EventDispatcher.h"
#include "api/glint/net/InterfaceAddress.h"
#include "api/glint/net/NetworkInfo.h"
#include "api/glint/net/NetworkInterface.h"
#include "api/glint/net/dns/DNSResolver.h"

#include "api/glint/net/dns/ResourceRecord.h"
#include "api/glint/net/dns/ARecord.h"
#include "api/glint/net/dns/AAAARecord.h"
#include "api/glint/net/dns/MXRecord.h"
#include "api/glint/net/dns/PTRRecord.h"
#include "api/glint/net/dns/SRVRecord.h"
#include "api/library/events/Events.native.h"
#include "vm/core/errors/error_messages.h"
#include "vm/core/model/toplevel.h"

namespace api::impl {

// The record setters below, from here down to the InterfaceAddress ones, write their argument to
// the backing slot unchanged. Nothing at this level tests range, format or null, so code that
// reads a record has to cope with a null string or a negative number: a ttl of -1 is stored as -1.
void ResourceRecord_set_name(pc::FrameOf<api::glint_net_dns::ResourceRecord>& f, NN<api::glint_net_dns::ResourceRecord> self, String* value) { set__name(self, value); }

void ResourceRecord_set_ttl(pc::FrameOf<api::glint_net_dns::ResourceRecord>& f, NN<api::glint_net_dns::ResourceRecord> self, int32_t value) { set__ttl(self, value); }

void ARecord_set_address(pc::FrameOf<api::glint_net_dns::ARecord>& f, NN<api::glint_net_dns::ARecord> self, String* value) { set__address(self, value); }

void AAAARecord_set_address(pc::FrameOf<api::glint_net_dns::AAAARecord>& f, NN<api::glint_net_dns::AAAARecord> self, String* value) { set__address(self, value); }

void MXRecord_set_exchange(pc::FrameOf<api::glint_net_dns::MXRecord>& f, NN<api::glint_net_dns::MXRecord> self, String* value) { set__exchange(self, value); }

void MXRecord_set_preference(pc::FrameOf<api::glint_net_dns::MXRecord>& f, NN<api::glint_net_dns::MXRecord> self, int32_t value) { set__preference(self, value); }

void PTRRecord_set_ptrdName(pc::FrameOf<api::glint_net_dns::PTRRecord>& f, NN<api::glint_net_dns::PTRRecord> self, String* value) { set__ptrdName(self, value); }

// The numbers of a service record are kept as full signed 32-bit values. Nothing here narrows them
// to the 16 bits such a field has in a DNS message, so code that writes one out does that itself.
void SRVRecord_set_priority(pc::FrameOf<api::glint_net_dns::SRVRecord>& f, NN<api::glint_net_dns::SRVRecord> self, int32_t value) { set__priority(self, value); }

void SRVRecord_set_weight(pc::FrameOf<api::glint_net_dns::SRVRecord>& f, NN<api::glint_net_dns::SRVRecord> self, int32_t value) { set__weight(self, value); }

void SRVRecord_set_port(pc::FrameOf<api::glint_net_dns::SRVRecord>& f, NN<api::glint_net_dns::SRVRecord> self, int32_t value) { set__port(self, value); }

void SRVRecord_set_target(pc::FrameOf<api::glint_net_dns::SRVRecord>& f, NN<api::glint_net_dns::SRVRecord> self, String* value) { set__target(self, value); }

void NetworkInterface_set_name(pc::FrameOf<api::glint_net::NetworkInterface>& f, NN<api::glint_net::NetworkInterface> self, String* value) { set__name(self, value); }

void NetworkInterface_set_displayName(pc::FrameOf<api::glint_net::NetworkInterface>& f, NN<api::glint_net::NetworkInterface> self, String* value) { set__displayName(self, value); }

// This setter takes a plain object handle, where parent takes a typed one, so neither the
// container's type nor that of its elements is checked at this point.
void NetworkInterface_set_addresses(pc::FrameOf<api::glint_net::NetworkInterface>& f, NN<api::glint_net::NetworkInterface> self, pc::ObjectHandle value) { set__addresses(self, value); }

void NetworkInterface_set_mtu(pc::FrameOf<api::glint_net::NetworkInterface>& f, NN<api::glint_net::NetworkInterface> self, int32_t value) { set__mtu(self, value); }

void NetworkInterface_set_hardwareAddress(pc::FrameOf<api::glint_net::NetworkInterface>& f, NN<api::glint_net::NetworkInterface> self, String* value) { set__hardwareAddress(self, value); }

// The link is set in one direction: the parent's subInterfaces are not touched, and whoever builds
// the tree fills both sides. The handle may be empty, since it is not an NN type.
void NetworkInterface_set_parent(pc::FrameOf<api::glint_net::NetworkInterface>& f, NN<api::glint_net::NetworkInterface> self, api::glint_net::NetworkInterface value) { set__parent(self, value); }

void NetworkInterface_set_subInterfaces(pc::FrameOf<api::glint_net::NetworkInterface>& f, NN<api::glint_net::NetworkInterface> self, pc::ObjectHandle value) { set__subInterfaces(self, value); }

void NetworkInterface_set_active(pc::FrameOf<api::glint_net::NetworkInterface>& f, NN<api::glint_net::NetworkInterface> self, bool value) { set__active(self, value); }

// Setting the address leaves broadcast, prefixLength and ipVersion as they were. Nothing is
// derived from the text, so the four are kept in agreement by whoever fills the record.
void InterfaceAddress_set_address(pc::FrameOf<api::glint_net::InterfaceAddress>& f, NN<api::glint_net::InterfaceAddress> self, String* value) { set__address(self, value); }

void InterfaceAddress_set_broadcast(pc::FrameOf<api::glint_net::InterfaceAddress>& f, NN<api::glint_net::InterfaceAddress> self, String* value) { set__broadcast(self, value); }

void InterfaceAddress_set_prefixLength(pc::FrameOf<api::glint_net::InterfaceAddress>& f, NN<api::glint_net::InterfaceAddress> self, int32_t value) { set__prefixLength(self, value); }

void InterfaceAddress_set_ipVersion(pc::FrameOf<api::glint_net::InterfaceAddress>& f, NN<api::glint_net::InterfaceAddress> self, String* value) { set__ipVersion(self, value); }

using api::glint_net_dns::DNSResolver;
using api::glint_net::NetworkInfo;

// Runs the EventDispatcher part of the construction, on which the dispatch through self in
// DNSResolver_lookup relies.
void DNSResolver_ctor(pc::FrameOf<DNSResolver>& f, NN<DNSResolver> self) {
  f.superConstruct<api::glint_events::EventDispatcher>(self, pc::Value::null());
}

// This constant agrees with DNSResolver_lookup, which can end in nothing but an error; a change to
// one needs a change to the other, or scripts that test support first are misled.
bool DNSResolver_static_get_isSupported(pc::Frame& f, NN<DNSResolver::Class> self) { return false; }

// No resolver here: every look-up ends at once in "error" 2014, heard only
// by listeners registered before the call.
void DNSResolver_lookup(pc::FrameOf<DNSResolver>& f, NN<DNSResolver> self, String* host, pc::Value recordType) {
  // The message is asked for by the same number that the event carries below, so the two 2014s
  // have to change together.
  pc::Value text = f.call(f.getDefinition("Error"_n), "getErrorMessage"_n, int32_t(2014));
  pc::Value event = f.construct(f.getDefinition("glint.events::ErrorEvent"_n), "error"_s, false, false, text,
                                int32_t(2014));
  // Neither host nor recordType is read on the way here, so a null host or an unknown record type
  // brings the same event as a sensible pair.
  f.call(self, "dispatchEvent"_n, event);
}

// The base is constructed first, then ArgumentError 2012 is thrown with the class name as its
// parameter and no condition in front of it. This holds for native callers as well as scripts, so
// a getter that is to return a real instance cannot go through this constructor.
void NetworkInfo_ctor(pc::FrameOf<NetworkInfo>& f, NN<NetworkInfo> self) {
  f.superConstruct<api::glint_events::EventDispatcher>(self, pc::Value::null());
  f.toplevel()->throwArgumentError(2012, {f.core()->internStringUTF8("NetworkInfo")});
}

bool NetworkInfo_static_get_isSupported(pc::Frame& f, NN<NetworkInfo::Class> self) { return false; }

// Returns a handle that holds no object, so a caller tests the result before it uses a member.
api::glint_net::NetworkInfo NetworkInfo_static_get_networkInfo(pc::Frame& f, NN<NetworkInfo::Class> self) {
  return api::glint_net::NetworkInfo{};
}

// The answer is fixed and asks nothing of the platform. Interning gives back the same String on
// repeated calls.
String* NetworkInfo_static_get_permissionStatus(pc::Frame& f, NN<NetworkInfo::Class> self) { return f.core()->internStringUTF8("Denied"); }

// The result is a null handle and not an empty list, so a caller must test it before it reads a
// length. The cast gives the bare nullptr the pointer type that handleOf works from.
pc::ObjectHandle NetworkInfo_findInterfaces(pc::FrameOf<NetworkInfo>& f, NN<NetworkInfo> self) {
  return pc::handleOf<pc::ObjectHandle>(static_cast<tq::ScriptObject*>(nullptr));
}

}  // namespace api::impl
