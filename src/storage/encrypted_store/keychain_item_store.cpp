#include "storage/encrypted_store/keychain_item_store.h"

#include "standin/security/keychain.h"

namespace tq {
namespace {

namespace sec = standin::security;

const char kLabel[] = "Ybpjr.FUR";  // nine bytes, no terminator stored

sec::SecItemQuery query(const std::string* name) {
  sec::SecItemQuery q;
  q.label = std::string(kLabel, 9);
  if (name) q.account = *name;
  return q;
}

}  // namespace

int KeychainItemStore::setItem(const std::string& name, const uint8_t* data, size_t length) {
  std::string value(reinterpret_cast<const char*>(data), length);
  sec::SecItemQuery q = query(&name);
  q.accessible = "kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly";
  sec::OSStatus status = sec::SecItemAdd(q, value);
  if (status == sec::errSecDuplicateItem) status = sec::SecItemUpdate(query(&name), value);
  return status == sec::errSecSuccess ? 0 : 1;
}

int KeychainItemStore::getItem(const std::string& name, std::vector<uint8_t>& out, bool& found) {
  found = false;
  std::string value;
  sec::OSStatus status = sec::SecItemCopyMatching(query(&name), &value);
  if (status == sec::errSecItemNotFound) return 0;
  if (status != sec::errSecSuccess) return 1;
  out.assign(value.begin(), value.end());
  found = true;
  return 0;
}

int KeychainItemStore::removeItem(const std::string& name) {
  sec::OSStatus status = sec::SecItemDelete(query(&name));
  return status == sec::errSecSuccess || status == sec::errSecItemNotFound ? 0 : 1;
}

int KeychainItemStore::reset() {
  sec::OSStatus status = sec::SecItemDelete(query(nullptr));
  return status == sec::errSecSuccess || status == sec::errSecItemNotFound ? 0 : 1;
}

}  // namespace tq
