#pragma once
// Stand-in for the system keychain's item calls (SecItemAdd,
// SecItemCopyMatching, SecItemUpdate, SecItemDelete) for generic-password
// items. The attribute dictionaries of the real calls are a plain query
// record here; the answers are the system's status numbers.
//
// Items live in one file, `$XDG_DATA_HOME/tq/keychain` (else
// `~/.local/share/tq/keychain`; `setKeychainFileForTesting` moves it), mode
// 0600 in a folder made 0700, rewritten whole through a sibling file and a
// rename, so a crash mid-write keeps the old items. On Linux nothing but
// these file permissions protects what the items hold (the encrypted local
// store's key among them). A file that does not parse answers errSecIO to
// every call and is never overwritten.

#include <cstdint>
#include <optional>
#include <string>

namespace tq::standin::security {

using OSStatus = int32_t;
constexpr OSStatus errSecSuccess = 0;
constexpr OSStatus errSecParam = -50;
constexpr OSStatus errSecIO = -36;
constexpr OSStatus errSecDuplicateItem = -25299;
constexpr OSStatus errSecItemNotFound = -25300;

// A query or an item's attributes: kSecClassGenericPassword with the
// attributes it names (an absent one matches any value).
struct SecItemQuery {
  std::optional<std::string> service;  // kSecAttrService
  std::optional<std::string> account;  // kSecAttrAccount
  std::optional<std::string> label;    // kSecAttrLabel, bytes
  std::string accessible;              // kSecAttrAccessible (add only)
};

// Adds an item with the query's attributes and the value; errSecDuplicateItem
// when one with the same service, account and label exists.
OSStatus SecItemAdd(const SecItemQuery& attributes, const std::string& value);
// The value of the one matching item (kSecMatchLimitOne, kSecReturnData).
OSStatus SecItemCopyMatching(const SecItemQuery& query, std::string* value);
// Replaces the value of every matching item.
OSStatus SecItemUpdate(const SecItemQuery& query, const std::string& value);
// Deletes every matching item; errSecItemNotFound when none matched.
OSStatus SecItemDelete(const SecItemQuery& query);

// Tests: the keychain file to use from now on; empty restores the default.
void setKeychainFileForTesting(const std::string& path);
std::string keychainFile();

}  // namespace tq::standin::security
