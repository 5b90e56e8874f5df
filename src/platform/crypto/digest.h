#pragma once
// One-shot message digests by algorithm name, for the script Digest class.
// Names match exactly and case-sensitively: "SHA-1", "SHA-256", "SHA-512",
// "MD5".

#include <cstddef>
#include <cstdint>

namespace tq {

struct DigestAlgorithm {
  const char* name;
  size_t digestBytes;
  int id;  // internal selector
};

// Error numbers the script layer raises for a bad algorithm argument.
constexpr int kDigestNullAlgorithmError = 2007;     // TypeError, "algorithm"
constexpr int kDigestInvalidAlgorithmError = 1508;  // ArgumentError, "algorithm"

// The algorithm of that exact name, or null.
const DigestAlgorithm* findDigestAlgorithm(const char* name);

// 0 when the name is usable, else the error number to raise.
int checkDigestAlgorithmName(const char* name);

// Writes algorithm.digestBytes bytes into `out`; false when the system
// digest failed. `data` may be null when `size` is 0.
bool computeDigest(const DigestAlgorithm& algorithm, const void* data, size_t size, uint8_t* out);

}  // namespace tq
