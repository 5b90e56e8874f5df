// Doc: secure sockets against loopback TLS peers, each outcome traced.
#include <string>

#include "bodies/Doc.bodies.h"
#include "api/glint/net/SecureSocket.h"
#include "api/glint/net/Socket.h"
#include "api/glint/system/System.h"
#include "tlsdoc/tq/tlsdoc/Doc.h"
#include "tlsdoc/tq/tlsdoc/Intermediate.h"
#include "tlsdoc/tq/tlsdoc/Ports.h"
#include "tlsdoc/tq/tlsdoc/Stalled.h"
#include "vm/core/pool/abc_names.h"

namespace tlsdoc::impl {

using tq_tlsdoc::Doc;
using api::glint_net::SecureSocket;

namespace {

// Runs a chain of TLS connections to local ports, one at a time, and traces how each ends.
// Doc_next opens a socket for the current Step, and the outcome arrives in Doc_onEvent, which
// traces it and calls next again until the steps run out. The order of Step is therefore the
// running order, and its values also index the port table in Doc_next. Stalled is a separate clip
// that opens a secure and a plain socket side by side and measures when their events come, by
// timer and by frame count.
enum Step { kTrusted, kSelfSigned, kSelfRefused, kSelfAccepted, kSelfAgain, kExpired, kOtherHost, kNoIntermediate, kIntermediate };

// An Error thrown by the body ends up as a trace line and goes no further, so the caller carries
// on with its next statement.
template <class F>
void tracedTls(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

pc::Value portAt(pc::FrameOf<Doc>& f, NN<Doc> self, uint32_t i) {
  return f.call(f.getIndex(pc::Value::ofObject(_ports(self).p), i), "valueOf"_n);
}

// Listeners go on before the caller connects, so no outcome can be missed. The socket is also
// stored in _socket, because traceCertificate reads the certificate from there.
NN<SecureSocket> listenedSocket(pc::FrameOf<Doc>& f, NN<Doc> self, bool certificateListener) {
  NN<SecureSocket> s = f.construct<SecureSocket>();
  pc::Value listener = f.get(self, "onEvent"_n);
  for (pc::StrLit type : {"connect"_s, "socketData"_s, "close"_s, "ioError"_s, "securityError"_s})
    f.call(s, "addEventListener"_n, type, listener);
  if (certificateListener) f.call(s, "addEventListener"_n, "certificateError"_s, f.get(self, "onCertificateError"_n));
  set__socket(self, s);
  return s;
}

}  // namespace

void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<tq_tlsdoc::Ports> ports = f.construct<tq_tlsdoc::Ports>();
  // Ports is read from start to end as text and split at spaces. Doc_next uses entries 0 to 4, so
  // the list needs at least five.
  pc::Value text = f.call(ports, "readUTFBytes"_n, f.get(ports, "length"_n));
  set__ports(self, f.as<builtin::Array>(f.call(text, "split"_n, " "_s)));
  pc::Value cls = f.getDefinition("glint.net::SecureSocket"_n);
  NN<SecureSocket> idle = f.construct<SecureSocket>();
  // This socket is never connected: the trace shows what the certificate properties hold before a
  // connection exists.
  imports::trace(f, "idle"_s, f.get(cls, "isSupported"_n), f.get(idle, "serverCertificateStatus"_n),
                 f.get(idle, "serverCertificate"_n), f.get(idle, "connected"_n));
  // Both bad certificates go to the idle socket, and their errors are caught, so the constructor
  // still reaches next() and starts the run.
  tracedTls(f, "chain null"_s, [&] { f.call(idle, "addBinaryChainBuildingCertificate"_n, pc::Value::null(), true); });
  pc::Value junk = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  f.call(junk, "writeUTFBytes"_n, "not a certificate"_s);
  tracedTls(f, "chain junk"_s, [&] { f.call(idle, "addBinaryChainBuildingCertificate"_n, junk, false); });
  self.next();
}

void Doc_next(pc::FrameOf<Doc>& f, NN<Doc> self) {
  const int32_t step = _step(self);
  // The counter moves on before the connection starts, so handlers find the running step as _step
  // - 1. In the first step _step is already 1, and they compute 0, kTrusted.
  set__step(self, step + 1);
  // One port index per Step, in the same order. Steps 1 to 4 share port 1 and differ in how the
  // certificate error is handled; steps 7 and 8 share port 4 and differ in the added intermediate
  // certificate. A new Step needs an entry here.
  constexpr uint32_t kPorts[] = {0, 1, 1, 1, 1, 2, 3, 4, 4};
  if (step > kIntermediate) {
    imports::trace(f, "done"_s);
    // The run ends here, however many frames it was given (where the
    // player lets script end it).
    f.tryCatch([&] { f.classOf<api::glint_system::System>().exit(0u); }, pc::on<builtin::Error>([&](NN<builtin::Error>) {}));
    return;
  }
  // The two steps in the middle of the self-signed group listen for certificateError; the ones
  // before and after connect to the same port without that listener.
  NN<SecureSocket> s = listenedSocket(f, self, step == kSelfRefused || step == kSelfAccepted);
  if (step == kIntermediate) {
    NN<tq_tlsdoc::Intermediate> der = f.construct<tq_tlsdoc::Intermediate>();
    // The certificate has to be on the socket before connect, since the peer's chain is checked
    // during the handshake. It is given to this socket alone.
    f.call(s, "addBinaryChainBuildingCertificate"_n, der, false);
  }
  // Step 0 keeps this initial name, which is why the switch has no case for kTrusted.
  pc::StrLit name = "trusted"_s;
  switch (step) {
    case kSelfSigned: name = "self-signed"_s; break;
    case kSelfRefused: name = "self-signed refused"_s; break;
    case kSelfAccepted: name = "self-signed accepted"_s; break;
    case kSelfAgain: name = "self-signed again"_s; break;
    case kExpired: name = "expired"_s; break;
    case kOtherHost: name = "other host"_s; break;
    case kNoIntermediate: name = "no intermediate"_s; break;
    case kIntermediate: name = "intermediate"_s; break;
  }
  imports::trace(f, name);
  f.call(s, "connect"_n, "127.0.0.1"_s, portAt(f, self, kPorts[step]));
}

// Called from the connect branch of onEvent while the socket is still open, before that branch
// closes it.
void Doc_traceCertificate(pc::FrameOf<Doc>& f, NN<Doc> self) {
  pc::Value c = f.get(_socket(self), "serverCertificate"_n);
  pc::Value subject = f.get(c, "subject"_n);
  pc::Value issuer = f.get(c, "issuer"_n);
  imports::trace(f, "subject"_s, f.call(subject, "toString"_n));
  imports::trace(f, "names"_s, f.get(subject, "commonName"_n), f.get(subject, "organizationName"_n),
                 f.get(subject, "countryName"_n), f.get(issuer, "commonName"_n), f.get(issuer, "localityName"_n));
  imports::trace(f, "fields"_s, f.get(c, "version"_n), f.get(c, "serialNumber"_n), f.get(c, "signatureAlgorithmOID"_n),
                 f.get(c, "subjectPublicKeyAlgorithmOID"_n), f.get(f.get(c, "validNotAfter"_n), "time"_n),
                 f.get(f.get(c, "encoded"_n), "length"_n), f.get(c, "issuerUniqueID"_n));
}

void Doc_onCertificateError(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  imports::trace(f, "certificateError"_s, f.get(e, "text"_n), f.get(e, "errorID"_n), f.get(e, "cancelable"_n));
  // Refusal and acceptance share this handler and the same trace. In step 3 _step is 4, so 4 - 1
  // matches kSelfAccepted and the default is prevented; in step 2 the event is left to its
  // default.
  if (_step(self) - 1 == kSelfAccepted) f.call(e, "preventDefault"_n);
}

void Doc_onEvent(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  const std::string type = tq::utf8Text(f.toString(f.get(e, "type"_n)));
  pc::Value s = f.get(e, "target"_n);
  // Read before any branch calls next(), which would move the counter to the following step.
  const int32_t step = _step(self) - 1;
  if (type == "connect") {
    imports::trace(f, "connect"_s, f.get(s, "connected"_n), f.get(s, "serverCertificateStatus"_n),
                   f.call(s, "getConnectionResult"_n));
    self.traceCertificate();
    if (step == kTrusted) {
      f.call(s, "writeUTFBytes"_n, "hello over tls"_s);
      f.call(s, "flush"_n);
      // The first step stays open to wait for its echo, so the socketData branch is what moves the
      // run on.
      return;
    }
    f.call(s, "close"_n);
    self.next();
  } else if (type == "socketData") {
    // "hello over tls" is 14 bytes and may arrive in pieces. If 5 come first, they stay unread in
    // the socket, and the event for the other 9 finds 14 available.
    if (f.toUint32(f.get(s, "bytesAvailable"_n)) < 14) return;
    imports::trace(f, "echo"_s, f.call(s, "readUTFBytes"_n, f.get(s, "bytesAvailable"_n)));
    f.call(s, "close"_n);
    self.next();
  } else if (type == "close") {
    imports::trace(f, "close"_s);
    self.next();
  } else {
    // Two listened types remain here, ioError and securityError, so the first letter is enough to
    // tell them apart.
    imports::trace(f, pc::Value::of(f.str(type.c_str()[0] == 'i' ? "ioError"_s : "securityError"_s)),
                   f.get(e, "errorID"_n), f.get(s, "serverCertificateStatus"_n), f.call(s, "getConnectionResult"_n),
                   f.get(s, "connected"_n), f.get(s, "serverCertificate"_n));
    self.next();
  }
}

// --- Stalled -----------------------------------------------------------------

using tq_tlsdoc::Stalled;

void Stalled_ctor(pc::FrameOf<Stalled>& f, NN<Stalled> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<tq_tlsdoc::Ports> ports = f.construct<tq_tlsdoc::Ports>();
  pc::Value text = f.call(ports, "readUTFBytes"_n, f.get(ports, "length"_n));
  pc::Value list = f.call(text, "split"_n, " "_s);
  pc::Value listener = f.get(self, "onEvent"_n);
  NN<SecureSocket> secure = f.construct<SecureSocket>();
  NN<api::glint_net::Socket> plain = f.construct<api::glint_net::Socket>();
  for (pc::Value s : {pc::Value::ofObject(secure.p), pc::Value::ofObject(plain.p)})
    for (pc::StrLit type : {"connect"_s, "close"_s, "ioError"_s, "securityError"_s})
      f.call(s, "addEventListener"_n, type, listener);
  set__secure(self, secure);
  set__plain(self, plain);
  // Set before either connect, so an event from a quick failure already finds the count at 2.
  set__open(self, 2);
  // Neither timeout has been assigned, so these are the sockets' defaults.
  imports::trace(f, "timeouts"_s, f.get(secure, "timeout"_n), f.get(plain, "timeout"_n));
  f.call(secure, "connect"_n, "127.0.0.1"_s, f.call(f.getIndex(list, 0u), "valueOf"_n));
  f.call(plain, "connect"_n, "127.0.0.1"_s, f.call(f.getIndex(list, 1u), "valueOf"_n));
  imports::trace(f, "connecting"_s, imports::glint_utils::getTimer(f));
  f.call(self, "addEventListener"_n, "enterFrame"_s, f.get(self, "onEnterFrame"_n));
}

void Stalled_onEvent(pc::FrameOf<Stalled>& f, NN<Stalled> self, api::glint_events::Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  pc::Value s = f.get(e, "target"_n);
  const bool secure = f.strictEquals(s, _secure(self));
  imports::trace(f, pc::Value::of(f.str(secure ? "secure"_s : "plain"_s)), f.get(e, "type"_n), f.get(e, "errorID"_n),
                 "at"_s, imports::glint_utils::getTimer(f));
  // Any of the four event types counts down by one, so a single event from both sockets brings 2
  // to 0. The frame number is then kept for the wait in onEnterFrame.
  set__open(self, _open(self) - 1);
  if (_open(self) == 0) set__doneAt(self, _frames(self));
}

void Stalled_onEnterFrame(pc::FrameOf<Stalled>& f, NN<Stalled> self, api::glint_events::Event) {
  set__frames(self, _frames(self) + 1);
  if (_frames(self) % 60 == 0) imports::trace(f, "frame"_s, _frames(self), imports::glint_utils::getTimer(f));
  // The clip stays alive for 120 frames after the count reaches 0: with _doneAt at 300, it
  // finishes at frame 420. An event in that time is still traced.
  if (_open(self) != 0 || _frames(self) < _doneAt(self) + 120) return;
  imports::trace(f, "done"_s);
  f.tryCatch([&] { f.classOf<api::glint_system::System>().exit(0u); }, pc::on<builtin::Error>([&](NN<builtin::Error>) {}));
  // If exit throws or returns, -1 makes the test above leave early on later frames, so "done" is
  // not traced again.
  set__open(self, -1);
}

}  // namespace tlsdoc::impl
