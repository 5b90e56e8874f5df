/*
 * Looks up digests by name in a fixed table and computes them in one libcrypto call. The id in a
 * table entry leads evpOf to the matching EVP digest, so the two must be kept in step.
 */
#include "platform/crypto/digest.h"

#include <openssl/evp.h>

#include <cstring>

namespace tq {
namespace {

// Search order of the names.
const DigestAlgorithm kAlgorithms[] = {
    {"SHA-1", 20, 0},
    {"SHA-256", 32, 1},
    {"SHA-512", 64, 2},
    {"MD5", 16, 3},
};

const EVP_MD* evpOf(int id) {
  switch (id) {
    case 0:
      return EVP_sha1();
    case 1:
      return EVP_sha256();
    case 2:
      return EVP_sha512();
    case 3:
      return EVP_md5();
  }
  // An id without a case ends here, and computeDigest then returns false.
  return nullptr;
}

}  // namespace

const DigestAlgorithm* findDigestAlgorithm(const char* name) {
  if (!name) return nullptr;
  for (const DigestAlgorithm& a : kAlgorithms) {
    if (std::strcmp(a.name, name) == 0) return &a;
  }
  return nullptr;
}

int checkDigestAlgorithmName(const char* name) {
  // Null is tested apart because it has its own error number, 2007 rather than 1508.
  if (!name) return kDigestNullAlgorithmError;
  return findDigestAlgorithm(name) ? 0 : kDigestInvalidAlgorithmError;
}

bool computeDigest(const DigestAlgorithm& algorithm, const void* data, size_t size, uint8_t* out) {
  static const unsigned char kEmpty = 0;
  const EVP_MD* md = evpOf(algorithm.id);
  if (!md || !out) return false;
  unsigned int len = 0;
  // kEmpty only gives libcrypto a non-null address; with size 0 it is not read.
  if (EVP_Digest(data ? data : &kEmpty, size, out, &len, md, nullptr) != 1) return false;
  return len == algorithm.digestBytes;
}

}  // namespace tq
