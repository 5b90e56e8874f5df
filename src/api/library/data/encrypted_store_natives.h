// The native half of EncryptedLocalStore: the application-storage
// privilege, the platform's support, the application's digest, then the
// store behind the seam (encrypted_store_services.h). Each answers the
// script half's result code.
#pragma once

#include <cstdint>

#include "vm/core/model/class_closure.h"
#include "vm/exec/pc/handles.h"

namespace api::natives {

class EncryptedLocalStoreClass : public tq::ClassClosure {
 public:
  EncryptedLocalStoreClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}

  bool get_isSupported();
  uint32_t setItemNative(tq::String* name, tq::pc::ObjectHandle data, bool stronglyBound);
  // The item's bytes replace `data`'s (its position then 0) when found.
  uint32_t getItemNative(tq::String* name, tq::pc::ObjectHandle data);
  uint32_t removeItemNative(tq::String* name);
  uint32_t resetNative();
};

}  // namespace api::natives
