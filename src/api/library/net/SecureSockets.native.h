// SecureSocket's native half (a Socket whose connection runs over TLS)
// and the certificate views: X509Certificate and X500DistinguishedName
// read the server certificate decoded when the handshake ended
// (netbase/socket/certificate_info.h), so they stay readable after the socket
// has closed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Sockets.native.h"
#include "api_handles.h"
#include "netbase/socket/certificate_info.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/exec/pc/handles.h"

namespace api::natives {

// Keeps what a TLS handshake leaves behind and lets script read it. `SecureSocketObject` supplies
// its own kind of connection through `makeConnection` and is told the result through `tlsOutcome`.
// The decoded certificate is one constant record held by shared pointers, so the socket, the
// certificate view and the name views can use it without copying. The views start empty and are
// filled through `setInfo` and `set`.
class X509CertificateObject;

class SecureSocketObject : public SocketObject {
 public:
  SecureSocketObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : SocketObject(table, delegate) {}

  api::glint_security::X509Certificate get_serverCertificate();
  void addBinaryChainBuildingCertificate(tq::pc::ObjectHandle certificate, bool trusted);
  bool getConnectionResultSet() { return resultSet_; }
  // Means something only once `getConnectionResultSet` is true; until then it is the initial 0,
  // which is also the code for "trusted".
  uint32_t getConnectionResult() { return resultCode_; }

  // SocketConnectionOwner.
  int32_t untrustedChain() override;
  void tlsOutcome(int32_t code) override;

 protected:
  tq::ScriptSocketConnection* makeConnection(tq::CorePlayer* player) override;

 private:
  // Copies of the certificates given for the connections of this socket.
  std::vector<std::vector<uint8_t>> anchors_;
  // One inner vector per certificate, owned by the socket, so later changes to script's byte array
  // do not reach them.
  std::vector<std::vector<uint8_t>> intermediates_;
  // Shared and constant: a view that holds it keeps the record alive after the socket is gone.
  std::shared_ptr<const tq::CertificateInfo> certificate_;
  // A flag of its own, because no value of `resultCode_` says "not yet": 0 is a real outcome.
  bool resultSet_ = false;
  uint32_t resultCode_ = 0;
};

class SecureSocketClass : public tq::ClassClosure {
 public:
  SecureSocketClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  // Sits on the class, so script can ask before it tries to construct a socket, which throws where
  // TLS is not supported.
  bool get_isSupported();
};

// True unless the application's descriptor is older than TLS support.
bool secureSocketsSupported(tq::ScriptCore* core);

// A read-only view for script: its data comes from `info_`, and there are no setters among the
// script properties.
class X509CertificateObject : public tq::ScriptObject {
 public:
  X509CertificateObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  void setInfo(std::shared_ptr<const tq::CertificateInfo> info) { info_ = std::move(info); }

  // Without a record the version reads 0; a getter added here must likewise allow for `info_`
  // being null.
  uint32_t get_version() { return info_ ? uint32_t(info_->version) : 0; }
  tq::String* get_serialNumber();
  tq::String* get_signatureAlgorithmOID();
  tq::pc::ObjectHandle get_signatureAlgorithmParams();
  api::glint_security::X500DistinguishedName get_issuer();
  tq::pc::ObjectHandle get_validNotBefore();
  tq::pc::ObjectHandle get_validNotAfter();
  api::glint_security::X500DistinguishedName get_subject();
  tq::String* get_subjectPublicKeyAlgorithmOID();
  tq::String* get_subjectPublicKey();
  tq::String* get_issuerUniqueID();
  tq::String* get_subjectUniqueID();
  tq::pc::ObjectHandle get_encoded();

 private:
  api::glint_security::X500DistinguishedName name(int index);
  tq::pc::ObjectHandle date(double ms);
  tq::pc::ObjectHandle bytes(const std::vector<uint8_t>* data);
  std::shared_ptr<const tq::CertificateInfo> info_;
};

class X509CertificateClass : public tq::ClassClosure {
 public:
  X509CertificateClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

// One name out of a certificate: it holds the whole record and an index, not a copy of the name.
class X500DistinguishedNameObject : public tq::ScriptObject {
 public:
  X500DistinguishedNameObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  // The issuer's (0) or the subject's (1) name of the certificate.
  void set(std::shared_ptr<const tq::CertificateInfo> info, int index) {
    // The record and the index are replaced together, as the index has meaning only within a
    // record.
    info_ = std::move(info);
    index_ = index;
  }

  tq::String* get_commonName();
  tq::String* get_organizationName();
  tq::String* get_organizationalUnitName();
  tq::String* get_localityName();
  tq::String* get_stateOrProvinceName();
  tq::String* get_countryName();
  tq::String* toString();

 private:
  const tq::DistinguishedNameInfo* name() const;
  // Its own share of the record, so the name stays readable when the certificate object it came
  // from is collected.
  std::shared_ptr<const tq::CertificateInfo> info_;
  // Starts at the subject, but this has no effect until `set` provides a record and its own index.
  int index_ = 1;
};

class X500DistinguishedNameClass : public tq::ClassClosure {
 public:
  X500DistinguishedNameClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

}  // namespace api::natives
