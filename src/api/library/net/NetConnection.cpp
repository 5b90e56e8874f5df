// NetConnection's script half (the constructor; the rest is native) and
// the LocalConnection stub.
#include "bodies/NetConnection.bodies.h"
#include "api/glint/events/EventDispatcher.h"
#include "api/glint/net/LocalConnection.h"
#include "api/glint/net/NetConnection.h"

namespace api::impl {

using api::glint_net::NetConnection;

// The null passed up is the dispatcher's target argument: with no other target given, the
// connection itself is the target of its events.
void NetConnection_ctor(pc::FrameOf<NetConnection>& f, NN<NetConnection> self) {
  f.superConstruct<api::glint_events::EventDispatcher>(self, pc::Value::null());
}

using api::glint_net::LocalConnection;

// The slot starts as null and gets its table only after the superclass constructor returns, so a
// property write made before then ends in error 1009.
void LocalConnection_ctor(pc::FrameOf<LocalConnection>& f, NN<LocalConnection> self) {
  set_stubProperties(self, pc::Value::null());
  f.superConstruct<api::glint_events::EventDispatcher>(self, pc::Value::null());
  LocalConnection_initStubProperties(f, self);
  // This needs the table made on the line above. It makes "client" present from the start, so an
  // unset client reads as null, not undefined.
  LocalConnection_setStubProperty(f, self, f.str("client"_s), pc::Value::null());
}

// Each call installs a new empty Object, so entries stored earlier, "client" included, are no
// longer reachable through the slot.
void LocalConnection_initStubProperties(pc::FrameOf<LocalConnection>& f, NN<LocalConnection> self) {
  set_stubProperties(self, f.construct(f.getDefinition("Object"_n)));
}

void LocalConnection_setStubProperty(pc::FrameOf<LocalConnection>& f, NN<LocalConnection> self, String* name,
                                     pc::Value value) {
  // Cleared slots answer 1009, as any null receiver would.
  tq::ScriptObject* table = f.derefObject(stubProperties(self));
  // A null name is stored under the text "null", so it shares its entry with a caller that passes
  // that word.
  tq::String* key = f.core()->internString(name ? name : f.core()->newStringLatin1("null"));
  table->setAtomProperty(key->toAtom(), tq::Atom(value.word()));
}

pc::Value LocalConnection_getStubProperty(pc::FrameOf<LocalConnection>& f, NN<LocalConnection> self, String* name) {
  return f.getByValue(stubProperties(self), pc::Value::of(name));
}

// The table is left alone, so a client set earlier can still be read after close.
void LocalConnection_close(pc::FrameOf<LocalConnection>&, NN<LocalConnection>) {}
void LocalConnection_connect(pc::FrameOf<LocalConnection>&, NN<LocalConnection>, String*) {}
String* LocalConnection_get_domain(pc::FrameOf<LocalConnection>&, NN<LocalConnection>) { return nullptr; }
void LocalConnection_send(pc::FrameOf<LocalConnection>&, NN<LocalConnection>, String*, String*, NN<builtin::Array>) {}

pc::Value LocalConnection_get_client(pc::FrameOf<LocalConnection>& f, NN<LocalConnection> self) {
  return LocalConnection_getStubProperty(f, self, f.str("client"_s));
}

// The value is stored without a type check, under the key the getter reads; null is accepted.
void LocalConnection_set_client(pc::FrameOf<LocalConnection>& f, NN<LocalConnection> self, pc::Value value) {
  LocalConnection_setStubProperty(f, self, f.str("client"_s), value);
}

bool LocalConnection_get_isPerUser(pc::FrameOf<LocalConnection>&, NN<LocalConnection>) { return false; }
// The value is dropped: after setting true, the getter still answers false.
void LocalConnection_set_isPerUser(pc::FrameOf<LocalConnection>&, NN<LocalConnection>, bool) {}
void LocalConnection_allowDomain(pc::FrameOf<LocalConnection>&, NN<LocalConnection>, NN<builtin::Array>) {}
void LocalConnection_allowInsecureDomain(pc::FrameOf<LocalConnection>&, NN<LocalConnection>, NN<builtin::Array>) {}
// The constructor does not consult this answer, so an instance can be made although it is false.
bool LocalConnection_static_get_isSupported(pc::Frame&, NN<LocalConnection::Class>) { return false; }

}  // namespace api::impl
