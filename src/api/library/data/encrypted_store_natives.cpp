/*
 * Screens each encrypted-store request from script, then hands it to the store installed on the
 * player's script core and returns that store's code unsigned. Setting, getting, removing and
 * resetting take the same steps in order: the privilege check, which throws; the API level check;
 * then the lookup of store and arguments, which answers 3 when one is missing. No state is kept
 * here, so every call fetches the store anew. The support query skips the privilege check, so it
 * answers any content.
 */
#include "api/library/data/encrypted_store_natives.h"

#include <string>
#include <vector>

#include "api/library/data/encrypted_store_services.h"
#include "player/core/player/core_player.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/abc_names.h"

namespace api::natives {

using namespace tq;

namespace {

constexpr uint32_t kElsOutOfMemory = 3;
constexpr uint32_t kElsAppHashComputationError = 6;
constexpr uint32_t kElsNotSupported = 8;
// The store is offered to applications of API level 15 and above.
constexpr int32_t kFirstSupportedApiLevel = 15;

PlayerScriptCore* elsCore(ClassClosure* c) { return static_cast<PlayerScriptCore*>(c->core()); }

// The application-storage privilege: application and runtime content hold
// it; other content gets a SecurityError whose message is its name.
void requireAppStorePrivilege(ClassClosure* c) {
  PlayerScriptCore* core = elsCore(c);
  if (core->isApplicationContent()) return;
  Toplevel* top = c->toplevel();
  ClassClosure* cls = top->builtinClass(kSecurityErrorClassNumber);
  // The first entry is the receiver and is not counted, so three entries go with a count of 2.
  Atom argv[3] = {kNullObjectAtom, core->internStringUTF8("FILE_APPSTORE")->toAtom(), atomFromInt32(0)};
  throwAtom(core, cls->construct(2, argv));
}

bool elsSupported(ClassClosure* c) {
  CorePlayer* player = elsCore(c)->player();
  return player && player->apiVersion() >= kFirstSupportedApiLevel;
}

ByteArrayObject* elsBytesOf(pc::ObjectHandle h) {
  return h.p ? ByteArrayObject::asByteArray(pc::Value::ofObject(h.p).word()) : nullptr;
}

}  // namespace

bool EncryptedLocalStoreClass::get_isSupported() { return elsSupported(this); }

uint32_t EncryptedLocalStoreClass::setItemNative(String* name, pc::ObjectHandle data, bool stronglyBound) {
  requireAppStorePrivilege(this);
  // The refusal is reported only here: getting, removing and resetting answer 0 at the same point.
  if (!elsSupported(this)) return kElsNotSupported;
  ScriptEncryptedStore* store = elsCore(this)->encryptedStore();
  ByteArrayObject* bytes = elsBytesOf(data);
  // Tested before the binding, so a null name on a strongly bound item answers 3, not 6.
  if (!store || !name || !bytes) return kElsOutOfMemory;
  // Binding an item to the application needs its digest; this platform
  // computes none, so a strongly bound item cannot be stored.
  if (stronglyBound) return kElsAppHashComputationError;
  const ByteArray& b = bytes->bytes();
  return uint32_t(store->setItem(utf8Text(name), b.length() ? b.readableData() : nullptr, b.length()));
}

uint32_t EncryptedLocalStoreClass::getItemNative(String* name, pc::ObjectHandle data) {
  requireAppStorePrivilege(this);
  if (!elsSupported(this)) return 0;
  ScriptEncryptedStore* store = elsCore(this)->encryptedStore();
  ByteArrayObject* bytes = elsBytesOf(data);
  if (!store || !name || !bytes) return kElsOutOfMemory;
  std::vector<uint8_t> found;
  bool has = false;
  const int code = store->getItem(utf8Text(name), found, has);
  // A missing item also has code 0, so `has` decides: without it the caller's bytes stay
  // untouched.
  if (code == 0 && has) {
    ByteArray& b = bytes->bytes();
    // Emptied first because a write does not shorten: 4 bytes written over 10 would leave 6 old
    // ones at the end.
    b.setLength(0);
    if (!found.empty()) b.write(found.data(), uint32_t(found.size()));
    b.setPosition(0);
  }
  return uint32_t(code);
}

uint32_t EncryptedLocalStoreClass::removeItemNative(String* name) {
  requireAppStorePrivilege(this);
  if (!elsSupported(this)) return 0;
  ScriptEncryptedStore* store = elsCore(this)->encryptedStore();
  if (!store || !name) return kElsOutOfMemory;
  return uint32_t(store->removeItem(utf8Text(name)));
}

uint32_t EncryptedLocalStoreClass::resetNative() {
  requireAppStorePrivilege(this);
  if (!elsSupported(this)) return 0;
  ScriptEncryptedStore* store = elsCore(this)->encryptedStore();
  if (!store) return kElsOutOfMemory;
  return uint32_t(store->reset());
}

}  // namespace api::natives
