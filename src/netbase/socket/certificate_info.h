#pragma once
// What script code can read of a server's certificate: the fields of the
// X.509 record, decoded once from its DER bytes (OpenSSL's decoder). The
// values stay valid after the connection has closed.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tq {

struct DistinguishedNameInfo {
  // The first value of each attribute, as UTF-8; absent when the name has none.
  std::optional<std::string> commonName, organizationName, organizationalUnitName, localityName,
      stateOrProvinceName, countryName;
  // The whole name on one line, "C = US, O = Example, CN = host".
  std::string text;
};

struct CertificateInfo {
  int32_t version = 0;  // 1, 2 or 3
  std::string serialNumber;  // lowercase hex, two digits per byte
  std::string signatureAlgorithmOID;
  std::optional<std::vector<uint8_t>> signatureAlgorithmParams;  // DER of the parameters
  DistinguishedNameInfo issuer, subject;
  double validNotBefore = 0;  // milliseconds since 1970, UTC
  double validNotAfter = 0;
  std::string subjectPublicKeyAlgorithmOID;
  std::string subjectPublicKey;  // hex of the key's bit string
  std::optional<std::string> issuerUniqueID, subjectUniqueID;  // hex
  std::vector<uint8_t> encoded;  // the whole certificate, DER

  // Null when the bytes are not exactly one certificate.
  static std::shared_ptr<const CertificateInfo> fromDer(const std::vector<uint8_t>& der);
};

}  // namespace tq
