#pragma once
// The keychain mirror of the encrypted local store: generic-password items
// labelled "Ybpjr.FUR" whose account is the item's name and whose value is
// its data, over the keychain stand-in. Codes are the store's (0 success,
// 1 the keychain failed).

#include <cstdint>
#include <string>
#include <vector>

namespace tq {

class KeychainItemStore {
 public:
  int setItem(const std::string& name, const uint8_t* data, size_t length);
  // Code 0 with found false when the keychain has no such item.
  int getItem(const std::string& name, std::vector<uint8_t>& out, bool& found);
  int removeItem(const std::string& name);
  int reset();
};

}  // namespace tq
