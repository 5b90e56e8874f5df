/*
 * Turns a DER-encoded X.509 certificate into a plain CertificateInfo that no longer depends on
 * OpenSSL. Parsing fails as a whole with null, but once the certificate is read, a part that is
 * absent or can't be converted just leaves its own field empty, unset or zero. The helpers copy
 * out of pointers that the certificate still owns, so it is freed only after the last field is
 * filled.
 */
#include "netbase/socket/certificate_info.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <ctime>

namespace tq {

namespace {

// Two lower-case digits per byte, high half first, so byte 0x0a gives "0a" and leading zeros stay.
// Zero bytes give empty text.
std::string hexText(const unsigned char* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 15]);
  }
  return out;
}

std::string oidText(const ASN1_OBJECT* object) {
  if (!object) return {};
  char buffer[128];
  // The last argument asks for dotted numbers instead of a name. The result is the full length
  // without the terminator, even when the buffer was too small.
  const int n = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
  if (n <= 0) return {};
  if (size_t(n) < sizeof buffer) return std::string(buffer, size_t(n));
  // Reached from 128 characters up. The extra byte holds the terminator that the second call
  // writes, and the resize drops it again.
  std::string big(size_t(n) + 1, '\0');
  OBJ_obj2txt(big.data(), int(big.size()), object, 1);
  big.resize(size_t(n));
  return big;
}

std::optional<std::string> nameEntry(const X509_NAME* name, int nid) {
  // Starting at -1 searches from the front, so the first entry of a repeated attribute is taken;
  // the others show up only in the one-line text.
  const int at = X509_NAME_get_index_by_NID(name, nid, -1);
  if (at < 0) return std::nullopt;
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, value);
  if (n < 0) return std::nullopt;
  // Takes the length from the conversion, so a zero byte inside the value doesn't cut it short.
  // The buffer is ours to free once copied.
  std::string text(reinterpret_cast<char*>(utf8), size_t(n));
  OPENSSL_free(utf8);
  return text;
}

DistinguishedNameInfo nameInfo(const X509_NAME* name) {
  DistinguishedNameInfo info;
  if (!name) return info;
  info.commonName = nameEntry(name, NID_commonName);
  info.organizationName = nameEntry(name, NID_organizationName);
  info.organizationalUnitName = nameEntry(name, NID_organizationalUnitName);
  info.localityName = nameEntry(name, NID_localityName);
  info.stateOrProvinceName = nameEntry(name, NID_stateOrProvinceName);
  info.countryName = nameEntry(name, NID_countryName);
  if (BIO* out = BIO_new(BIO_s_mem())) {
    // One line, values in UTF-8 as they stand.
    X509_NAME_print_ex(out, name, 0, (XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) | ASN1_STRFLGS_UTF8_CONVERT);
    char* data = nullptr;
    const long n = BIO_get_mem_data(out, &data);
    // The data pointer leads into the BIO's own memory, so the text is copied before the BIO is
    // freed.
    if (n > 0) info.text.assign(data, size_t(n));
    BIO_free(out);
  }
  return info;
}

// Milliseconds since the epoch, so one minute after it gives 60000. A missing or unreadable time
// gives 0, the same as the epoch itself.
double timeMs(const ASN1_TIME* t) {
  std::tm tm{};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  // timegm reads the fields as UTC; mktime would shift the result by the machine's time zone.
  return double(timegm(&tm)) * 1000.0;
}

}  // namespace

std::shared_ptr<const CertificateInfo> CertificateInfo::fromDer(const std::vector<uint8_t>& der) {
  if (der.empty()) return nullptr;
  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, long(der.size()));
  if (!x) return nullptr;
  // d2i_X509 moves p past what it read. Anything left over means the input is more than one
  // certificate, and it is turned down.
  if (p != der.data() + der.size()) {
    X509_free(x);
    return nullptr;
  }
  auto info = std::make_shared<CertificateInfo>();
  // The encoded version counts from zero, so a version 3 certificate stores 2.
  info->version = int32_t(X509_get_version(x)) + 1;
  if (const ASN1_INTEGER* serial = X509_get0_serialNumber(x))
    info->serialNumber = hexText(ASN1_STRING_get0_data(serial), size_t(ASN1_STRING_length(serial)));
  const X509_ALGOR* signature = nullptr;
  X509_get0_signature(nullptr, &signature, x);
  if (signature) {
    const ASN1_OBJECT* oid = nullptr;
    int paramType = 0;
    const void* param = nullptr;
    X509_ALGOR_get0(&oid, &paramType, &param, signature);
    info->signatureAlgorithmOID = oidText(oid);
    // Parameters that are absent leave the field unset, which keeps them apart from an explicit
    // NULL.
    if (paramType != V_ASN1_UNDEF) {
      // The parameters as they are encoded (NULL for RSA is 05 00).
      ASN1_TYPE* any = ASN1_TYPE_new();
      // set1 copies the parameter, so freeing the wrapper leaves the certificate's own data alone.
      if (any && ASN1_TYPE_set1(any, paramType, param) == 1) {
        unsigned char* out = nullptr;
        const int n = i2d_ASN1_TYPE(any, &out);
        if (n > 0) info->signatureAlgorithmParams = std::vector<uint8_t>(out, out + n);
        OPENSSL_free(out);
      }
      ASN1_TYPE_free(any);
    }
  }
  info->issuer = nameInfo(X509_get_issuer_name(x));
  info->subject = nameInfo(X509_get_subject_name(x));
  info->validNotBefore = timeMs(X509_get0_notBefore(x));
  info->validNotAfter = timeMs(X509_get0_notAfter(x));
  if (X509_PUBKEY* key = X509_get_X509_PUBKEY(x)) {
    ASN1_OBJECT* oid = nullptr;
    const unsigned char* bits = nullptr;
    int length = 0;
    if (X509_PUBKEY_get0_param(&oid, &bits, &length, nullptr, key) == 1) {
      info->subjectPublicKeyAlgorithmOID = oidText(oid);
      // Only the key bits themselves, without the algorithm header around them.
      info->subjectPublicKey = hexText(bits, size_t(length));
    }
  }
  const ASN1_BIT_STRING* issuerId = nullptr;
  const ASN1_BIT_STRING* subjectId = nullptr;
  X509_get0_uids(x, &issuerId, &subjectId);
  if (issuerId && ASN1_STRING_length(issuerId) > 0)
    info->issuerUniqueID = hexText(ASN1_STRING_get0_data(issuerId), size_t(ASN1_STRING_length(issuerId)));
  if (subjectId && ASN1_STRING_length(subjectId) > 0)
    info->subjectUniqueID = hexText(ASN1_STRING_get0_data(subjectId), size_t(ASN1_STRING_length(subjectId)));
  info->encoded = der;
  // Must stay after the last read: the names, times, key bits and ids used above are borrowed from
  // x.
  X509_free(x);
  return info;
}

}  // namespace tq
