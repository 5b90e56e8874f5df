// EncryptedLocalStore's script half: a name must be a non-empty text, the
// data non-null; each native's result code becomes the error its table
// gives, the error objects made directly with their exact messages.
#include "bodies/Data.bodies.h"
#include "player/script/native_checks.h"
#include "vm/core/model/toplevel.h"

namespace api::impl {

using api::glint_data::EncryptedLocalStore;

namespace {

[[noreturn]] void elsRaise(pc::Frame& f, pc::NameLit cls, String* message) {
  f.throwValue(f.construct(f.getDefinition(cls), pc::Value::of(message), int32_t(0)));
}

}  // namespace

void EncryptedLocalStore_static_checkName(pc::Frame& f, NN<EncryptedLocalStore::Class>, String* name) {
  if (!name) tq::throwIfNullAsArgumentError(f, nullptr, "name");
  if (name->length() == 0) f.toplevel()->throwArgumentError(2085, {f.str("name"_s)});
}

void EncryptedLocalStore_static_processErrorCode(pc::Frame& f, NN<EncryptedLocalStore::Class>, uint32_t code) {
  switch (code) {
    case 0: return;
    case 3: elsRaise(f, "glint.errors::MemoryError"_n, f.str("EncryptedLocalStore is out of memory"_s));
    case 4: elsRaise(f, "glint.errors::IllegalOperationError"_n, f.str(""_s));
    case 5: elsRaise(f, "Error"_n, f.str("EncryptedLocalStore may not use publisher IDs passed in from HVT"_s));
    case 1: elsRaise(f, "glint.errors::IOError"_n, f.str("EncryptedLocalStore database access error"_s));
    case 2: elsRaise(f, "glint.errors::IOError"_n, f.str("EncryptedLocalStore internal error"_s));
    case 8: elsRaise(f, "glint.errors::IOError"_n, f.str("EncryptedLocalStore is not supported on the current platform"_s));
    case 9: elsRaise(f, "glint.errors::IOError"_n, f.str("EncryptedLocalStore version mismatch"_s));
    case 6:
      elsRaise(f, "glint.errors::IllegalOperationError"_n,
               f.str("An error was encountered while computing the application's digest."_s));
    case 7:
      elsRaise(f, "glint.errors::IllegalOperationError"_n,
               f.str("The EncryptedLocalStore item belongs to an app with a different digest."_s));
    default: elsRaise(f, "Error"_n, f.str("general internal error"_s));
  }
}

void EncryptedLocalStore_static_setItem(pc::Frame& f, NN<EncryptedLocalStore::Class> self, String* name,
                                        pc::ObjectHandle data, bool stronglyBound) {
  EncryptedLocalStore_static_checkName(f, self, name);
  if (!data.p) tq::throwIfNullAsArgumentError(f, nullptr, "data");
  EncryptedLocalStore_static_processErrorCode(f, self, self.setItemNative(name, data, stronglyBound));
}

pc::ObjectHandle EncryptedLocalStore_static_getItem(pc::Frame& f, NN<EncryptedLocalStore::Class> self, String* name) {
  EncryptedLocalStore_static_checkName(f, self, name);
  pc::Value bytes = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  pc::ObjectHandle out;
  out.p = f.derefObject(bytes);
  EncryptedLocalStore_static_processErrorCode(f, self, self.getItemNative(name, out));
  // An item of no bytes reads back as null, as a missing one does.
  if (f.toUint32(f.get(bytes, "length"_n)) == 0) return pc::ObjectHandle{};
  return out;
}

void EncryptedLocalStore_static_removeItem(pc::Frame& f, NN<EncryptedLocalStore::Class> self, String* name) {
  EncryptedLocalStore_static_checkName(f, self, name);
  EncryptedLocalStore_static_processErrorCode(f, self, self.removeItemNative(name));
}

void EncryptedLocalStore_static_reset(pc::Frame& f, NN<EncryptedLocalStore::Class> self) {
  EncryptedLocalStore_static_processErrorCode(f, self, self.resetNative());
}

}  // namespace api::impl
