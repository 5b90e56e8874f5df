// SecureSocket natives: the connection over TLS with this socket's extra
// certificates, the outcome of its handshake, the "certificateError" event
// for a server signed by an unknown authority, and the certificate views.
#include <string>

#include "SecureSockets.native.h"
#include "api/library/events/Events.native.h"
#include "Net.native.h"
#include "player/core/player/core_player.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "standin/cfnetwork/url_session.h"
#include "vm/builtins/bytearray/byte_array.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/builtins/date/date_object.h"
#include "vm/core/model/toplevel.h"

namespace api::natives {

using namespace tq;

namespace {

constexpr uint32_t kCertificateErrorEventClass = 521;  // SecurityErrorEvent
constexpr uint32_t kX509CertificateClass = 405;
constexpr uint32_t kX500DistinguishedNameClass = 404;
// The descriptor namespace 20.0 and later can use TLS.
constexpr int32_t kFirstTlsDescriptorVersion = 51;

// The byte count goes along with the data, so the string's length comes from the text itself and
// not from a terminating NUL.
String* certificateText(ScriptCore* core, const std::string& text) {
  return core->newStringUTF8(text.data(), int32_t(text.size()));
}

// An absent value becomes null for script, while a value that is present but empty still becomes
// an empty string.
String* optionalText(ScriptCore* core, const std::optional<std::string>& text) {
  return text ? certificateText(core, *text) : nullptr;
}

}  // namespace

// A version of 0, which is also what having no player gives, counts as supported. Otherwise 50
// answers false and 51 answers true.
bool secureSocketsSupported(ScriptCore* core) {
  CorePlayer* player = static_cast<PlayerScriptCore*>(core)->player();
  const int32_t version = player ? player->descriptorVersion() : 0;
  return version == 0 || version >= kFirstTlsDescriptorVersion;
}

bool SecureSocketClass::get_isSupported() { return secureSocketsSupported(core()); }

// The last handshake's result and certificate are wiped before a new connection exists, so a
// reconnect cannot show the earlier server's certificate while the new handshake is still running.
ScriptSocketConnection* SecureSocketObject::makeConnection(CorePlayer* player) {
  resultSet_ = false;
  resultCode_ = 0;
  certificate_.reset();
  TlsSettings settings;
  // Missing support is not refused here: the flag travels with the settings, and a connection is
  // made either way.
  settings.supported = secureSocketsSupported(core());
  // The authorities the player was told to trust, else the system's.
  settings.caFile = standin::cfnetwork::sharedSessionConfiguration().caFile;
  // The lists that addBinaryChainBuildingCertificate fills are handed over as the connection is
  // made. That method does not touch a running connection, so script has to add its certificates
  // before it connects.
  settings.extraAnchors = anchors_;
  settings.extraIntermediates = intermediates_;
  return ScriptSocketConnection::createSecure(player, this, std::move(settings));
}

// Keeps the handshake's code for script, as unsigned: -1 would be stored as 4294967295. The
// connection, its transport and its session may each be missing, so each is tested before the next
// is asked for. The certificate is taken only on kTlsOk; after any other code it stays as
// makeConnection left it, empty.
void SecureSocketObject::tlsOutcome(int32_t code) {
  resultSet_ = true;
  resultCode_ = uint32_t(code);
  ScriptSocketConnection* c = currentConnection();
  SocketConnectionTransport* t = c ? c->transport() : nullptr;
  TlsSession* session = t ? t->tlsSession() : nullptr;
  if (session && code == kTlsOk)
    certificate_ = CertificateInfo::fromDer(session->peerCertificate());
}

// Answers 0 when nobody listens, 1 when the event went out and was not prevented, and 2 when a
// handler called preventDefault. The listener test comes first so that 0 stays distinct from a
// handler that merely let the event pass.
int32_t SecureSocketObject::untrustedChain() {
  static const char kType[] = "certificateError";
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  if (!dispatcher()->hasEventListener(internEventType(kType))) return 0;
  const std::string text = "Certificate for socket server is self-signed";
  // Slot 0 is the receiver's place and is not counted, hence 5 arguments in an array of 6. The
  // kTrueAtom makes the event cancelable; without it preventDefault would have no effect and 2
  // could not be answered.
  Atom argv[6] = {kNullObjectAtom, core->internStringUTF8(kType)->toAtom(), kFalseAtom, kTrueAtom,
                  certificateText(core, text)->toAtom(), atomFromInt32(0)};
  auto* event = static_cast<EventObject*>(dispatchMade(kCertificateErrorEventClass, 5, argv));
  if (!event || !event->event()) return 1;
  return event->isDefaultPrevented() ? 2 : 1;
}

// Null without a current connection, even if a certificate is still held from the last handshake.
// Each call makes a new script object, so two reads are different objects that show the same
// certificate.
api::glint_security::X509Certificate SecureSocketObject::get_serverCertificate() {
  api::glint_security::X509Certificate out;
  out.p = nullptr;
  if (!currentConnection() || !certificate_) return out;
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  Atom argv[1] = {kNullObjectAtom};
  auto* made = static_cast<X509CertificateObject*>(
      atomPointer(core->apiClass(toplevel(), kX509CertificateClass)->construct(0, argv)));
  // The constructor takes no arguments, so the parsed data is put in natively afterwards.
  made->setInfo(certificate_);
  out.p = made;
  return out;
}

// A null argument, an object that is not a byte array and bytes that do not parse all end in the
// same ArgumentError 2004, before either list has changed.
void SecureSocketObject::addBinaryChainBuildingCertificate(pc::ObjectHandle certificate, bool trusted) {
  Toplevel* top = toplevel();
  if (!certificate.p) top->throwArgumentError(2004);
  ByteArrayObject* array = ByteArrayObject::asByteArray(pc::Value::ofObject(certificate.p).word());
  if (!array) top->throwArgumentError(2004);
  SharedByteArrayGuard guard(array, top);
  const ByteArray& bytes = array->bytes();
  // The vector holds its own bytes, so script may reuse or alter the ByteArray later without
  // changing the stored certificate.
  std::vector<uint8_t> der(bytes.readableData(), bytes.readableData() + bytes.length());
  // Only whole DER certificates: anything else would fail every handshake.
  if (!CertificateInfo::fromDer(der)) top->throwArgumentError(2004);
  (trusted ? anchors_ : intermediates_).push_back(std::move(der));
}

// --- X509Certificate -----------------------------------------------------------------

String* X509CertificateObject::get_serialNumber() {
  // An object that setInfo has not filled has no info_, and the getters below then answer null
  // instead of failing.
  return info_ ? certificateText(core(), info_->serialNumber) : nullptr;
}
String* X509CertificateObject::get_signatureAlgorithmOID() {
  return info_ ? certificateText(core(), info_->signatureAlgorithmOID) : nullptr;
}
String* X509CertificateObject::get_subjectPublicKeyAlgorithmOID() {
  return info_ ? certificateText(core(), info_->subjectPublicKeyAlgorithmOID) : nullptr;
}
String* X509CertificateObject::get_subjectPublicKey() {
  // An empty key is shown as null, unlike the serial number, which is passed on even when empty.
  return info_ && !info_->subjectPublicKey.empty() ? certificateText(core(), info_->subjectPublicKey) : nullptr;
}
String* X509CertificateObject::get_issuerUniqueID() {
  return info_ ? optionalText(core(), info_->issuerUniqueID) : nullptr;
}
String* X509CertificateObject::get_subjectUniqueID() {
  return info_ ? optionalText(core(), info_->subjectUniqueID) : nullptr;
}

// A null pointer means the field is absent and gives null; an empty vector gives an empty
// ByteArray. Script gets a fresh array each time, so writing to it does not reach the shared
// certificate data.
pc::ObjectHandle X509CertificateObject::bytes(const std::vector<uint8_t>* data) {
  if (!data) return pc::handleOf<pc::ObjectHandle>(static_cast<ScriptObject*>(nullptr));
  Toplevel* t = toplevel();
  ClassClosure* cls = t->builtinClass(ByteArrayObject::kClassNumber);
  Atom argv[1] = {kNullObjectAtom};
  auto* made = static_cast<ByteArrayObject*>(atomPointer(cls->construct(0, argv)));
  if (!data->empty()) made->bytes().write(data->data(), uint32_t(data->size()));
  // Writing left the position behind the last byte; script expects to read from the first.
  made->bytes().setPosition(0);
  return pc::handleOf<pc::ObjectHandle>(static_cast<ScriptObject*>(made));
}

pc::ObjectHandle X509CertificateObject::get_signatureAlgorithmParams() {
  return bytes(info_ && info_->signatureAlgorithmParams ? &*info_->signatureAlgorithmParams : nullptr);
}
pc::ObjectHandle X509CertificateObject::get_encoded() { return bytes(info_ ? &info_->encoded : nullptr); }

pc::ObjectHandle X509CertificateObject::date(double ms) {
  // Tested here as well as in the callers: they pass 0 when there is no certificate, and 0 would
  // otherwise become a real date, 1 January 1970.
  if (!info_) return pc::handleOf<pc::ObjectHandle>(static_cast<ScriptObject*>(nullptr));
  return pc::handleOf<pc::ObjectHandle>(static_cast<ScriptObject*>(DateObject::create(toplevel(), ms)));
}
pc::ObjectHandle X509CertificateObject::get_validNotBefore() { return date(info_ ? info_->validNotBefore : 0); }
pc::ObjectHandle X509CertificateObject::get_validNotAfter() { return date(info_ ? info_->validNotAfter : 0); }

// The index picks the name: 0 for the issuer, 1 for the subject. The made object gets the whole
// certificate info and the index, and chooses between the two when it is read.
api::glint_security::X500DistinguishedName X509CertificateObject::name(int index) {
  api::glint_security::X500DistinguishedName out;
  out.p = nullptr;
  if (!info_) return out;
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  Atom argv[1] = {kNullObjectAtom};
  auto* made = static_cast<X500DistinguishedNameObject*>(
      atomPointer(core->apiClass(toplevel(), kX500DistinguishedNameClass)->construct(0, argv)));
  made->set(info_, index);
  out.p = made;
  return out;
}
api::glint_security::X500DistinguishedName X509CertificateObject::get_issuer() { return name(0); }
api::glint_security::X500DistinguishedName X509CertificateObject::get_subject() { return name(1); }

// --- X500DistinguishedName -----------------------------------------------------------

const DistinguishedNameInfo* X500DistinguishedNameObject::name() const {
  if (!info_) return nullptr;
  return index_ == 0 ? &info_->issuer : &info_->subject;
}

// The argument names both the getter and the field of DistinguishedNameInfo, so the two must be
// spelled alike. Null covers both an object without info and a name that lacks this attribute.
#define TQ_DN_GETTER(member)                                        \
  String* X500DistinguishedNameObject::get_##member() {             \
    const DistinguishedNameInfo* n = name();                        \
    return n ? optionalText(core(), n->member) : nullptr;           \
  }
TQ_DN_GETTER(commonName)
TQ_DN_GETTER(organizationName)
TQ_DN_GETTER(organizationalUnitName)
TQ_DN_GETTER(localityName)
TQ_DN_GETTER(stateOrProvinceName)
TQ_DN_GETTER(countryName)
#undef TQ_DN_GETTER

String* X500DistinguishedNameObject::toString() {
  // The text comes ready in the parsed info; it is not put together from the attributes above.
  const DistinguishedNameInfo* n = name();
  return n ? certificateText(core(), n->text) : nullptr;
}

}  // namespace api::natives
