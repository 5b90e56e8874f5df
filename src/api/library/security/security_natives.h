// The native halves of Digest and Encryption: the algorithm a digest was
// made for, the hash of a whole byte array, AES-CBC without padding and
// kernel random bytes, all over platform/crypto.
#pragma once

#include <cstdint>

#include "platform/crypto/digest.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/exec/pc/handles.h"

namespace api::natives {

class DigestObject : public tq::ScriptObject {
 public:
  DigestObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}

  // TypeError 2007 for null, ArgumentError 1508 ("algorithm") for any name
  // that is not exactly one of the four.
  void ctor(tq::String* algorithm);
  // A new byte array with the digest of all of `data` (its position plays
  // no part); IllegalOperationError 2014 when the system digest fails.
  tq::pc::ObjectHandle digestOf(tq::pc::ObjectHandle data);

 private:
  const tq::DigestAlgorithm* algorithm_ = nullptr;
};

class DigestClass : public tq::ClassClosure {
 public:
  DigestClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

class EncryptionClass : public tq::ClassClosure {
 public:
  EncryptionClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}

  tq::pc::ObjectHandle encrypt(tq::pc::ObjectHandle data, tq::pc::ObjectHandle key, tq::pc::ObjectHandle iv) {
    return transform(true, data, key, iv);
  }
  tq::pc::ObjectHandle decrypt(tq::pc::ObjectHandle data, tq::pc::ObjectHandle key, tq::pc::ObjectHandle iv) {
    return transform(false, data, key, iv);
  }
  // IllegalOperationError 2014 when the kernel gives no random bytes.
  tq::pc::ObjectHandle getRandomBytes(uint32_t length);

 private:
  // Checks in order: null data, key, iv (2007); key length 16, 24 or 32,
  // iv length 16, data a whole number of blocks (1508). The iv is read
  // from its start, leaving its position at 16. A failed cipher call
  // raises IllegalOperationError 2014 and nothing is returned.
  tq::pc::ObjectHandle transform(bool encrypt, tq::pc::ObjectHandle data, tq::pc::ObjectHandle key,
                                 tq::pc::ObjectHandle iv);
};

}  // namespace api::natives
