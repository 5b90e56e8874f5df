/*
 * Hashes byte arrays, runs AES-CBC over them and fills them with random bytes, each time writing
 * to a newly made byte array. Arguments are checked before a result is allocated, and buffer
 * pointers are taken only after that allocation. When the crypto layer fails, an error is raised
 * and the result array is not returned. A digest object must have been given its algorithm by ctor
 * before digestOf can produce a hash.
 */
#include "api/library/security/security_natives.h"

#include <cstring>
#include <string>

#include "platform/crypto/aes_cbc.h"
#include "platform/crypto/secure_random.h"
#include "player/script/native_checks.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/abc_names.h"

namespace api::natives {

using namespace tq;

namespace {

constexpr int32_t kSecInvalidArgument = 1508;
constexpr int32_t kSecNotAvailable = 2014;

ByteArrayObject* secBytesOf(pc::ObjectHandle handle) {
  return handle.p ? ByteArrayObject::asByteArray(pc::Value::ofObject(handle.p).word()) : nullptr;
}

// Accepts null: digestOf passes it to answer a null handle.
pc::ObjectHandle secHandleOf(ByteArrayObject* o) {
  return pc::handleOf<pc::ObjectHandle>(static_cast<ScriptObject*>(o));
}

// The name goes into the message and tells which input was refused, such as "key.length".
[[noreturn]] void secInvalidArgument(Toplevel* t, const char* name) {
  t->throwArgumentError(kSecInvalidArgument, {t->core()->internStringUTF8(name)});
}

// A new byte array of `length` zero bytes at position 0.
ByteArrayObject* secNewBytes(Toplevel* t, uint32_t length) {
  ByteArrayObject* out = byteArrayClassOf(t)->constructNoArgs();
  out->bytes().setLength(length);
  out->bytes().setPosition(0);
  return out;
}

}  // namespace

// algorithm_ is assigned only once the lookup has succeeded, so an object whose constructor threw
// keeps null there and digestOf answers null for it.
void DigestObject::ctor(String* algorithm) {
  throwIfNull(this, algorithm, "algorithm");
  const std::string name = utf8Text(algorithm);
  // A name holding a NUL is none of the four (the lookup takes C text).
  const DigestAlgorithm* found =
      name.size() == std::strlen(name.c_str()) ? findDigestAlgorithm(name.c_str()) : nullptr;
  if (!found) secInvalidArgument(toplevel(), "algorithm");
  algorithm_ = found;
}

pc::ObjectHandle DigestObject::digestOf(pc::ObjectHandle data) {
  ByteArrayObject* in = secBytesOf(data);
  if (!in || !algorithm_) return secHandleOf(nullptr);
  ByteArrayObject* out = secNewBytes(toplevel(), uint32_t(algorithm_->digestBytes));
  const ByteArray& b = in->bytes();
  // Empty data is hashed too, as a null pointer with length 0, and still gives a full-size digest.
  if (!computeDigest(*algorithm_, b.length() ? b.readableData() : nullptr, b.length(),
                     out->bytes().getWritableData()))
    toplevel()->throwIllegalOperationError(kSecNotAvailable);
  return secHandleOf(out);
}

pc::ObjectHandle EncryptionClass::transform(bool encrypt, pc::ObjectHandle data, pc::ObjectHandle key,
                                            pc::ObjectHandle iv) {
  ByteArrayObject* dataBytes = secBytesOf(data);
  ByteArrayObject* keyBytes = secBytesOf(key);
  ByteArrayObject* ivBytes = secBytesOf(iv);
  throwIfNull(this, dataBytes, "data");
  throwIfNull(this, keyBytes, "key");
  throwIfNull(this, ivBytes, "iv");
  Toplevel* t = toplevel();
  if (!isAesKeyLength(keyBytes->bytes().length())) secInvalidArgument(t, "key.length");
  if (ivBytes->bytes().length() != kAesBlockBytes) secInvalidArgument(t, "iv.length");
  const uint32_t length = dataBytes->bytes().length();
  // 32 bytes are two blocks and pass; 20 leave a remainder of 4 and are refused, as no padding is
  // added. Length 0 passes and gives an empty result.
  if (length % kAesBlockBytes != 0) secInvalidArgument(t, "data.length");

  uint8_t ivBlock[kAesBlockBytes];
  // read starts at the current position, so an array left at its end would have nothing to give
  // without this. The cipher gets the local copy, not the script's own array.
  ivBytes->bytes().setPosition(0);
  ivBytes->bytes().read(ivBlock, kAesBlockBytes);

  ByteArrayObject* out = secNewBytes(t, length);
  // Taken after the result is made: nothing allocates between here and the
  // cipher, so the buffers stay where they are.
  const uint8_t* in = length ? dataBytes->bytes().readableData() : nullptr;
  uint8_t* dest = length ? out->bytes().getWritableData() : nullptr;
  const bool ok = aesCbcTransform(encrypt, keyBytes->bytes().readableData(), keyBytes->bytes().length(), ivBlock,
                                  in, length, dest);
  // Cleared before the result is tested, so that the path that throws wipes it as well.
  std::memset(ivBlock, 0, sizeof ivBlock);
  if (!ok) {
    // What the cipher left behind is never handed out.
    if (dest) std::memset(dest, 0, length);
    t->throwIllegalOperationError(kSecNotAvailable);
  }
  return secHandleOf(out);
}

pc::ObjectHandle EncryptionClass::getRandomBytes(uint32_t length) {
  Toplevel* t = toplevel();
  ByteArrayObject* out = secNewBytes(t, length);
  if (length) {
    SecureRandomSource* source = createSecureRandomSource();
    // A source that could not be created counts as a system failure, which leaves one test below
    // for both cases.
    const int result = source ? source->fill(out->bytes().getWritableData(), length) : SecureRandomSource::kSystemFailure;
    // Released before the throw, which would otherwise leave the function with the source still
    // held.
    if (source) source->release();
    if (result != SecureRandomSource::kOk) t->throwIllegalOperationError(kSecNotAvailable);
  }
  return secHandleOf(out);
}

}  // namespace api::natives
