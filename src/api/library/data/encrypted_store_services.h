// The seam between EncryptedLocalStore's natives and the store below them:
// the natives check the privilege, the platform's support and the
// application's digest and publisher id; the store keeps the items
// (storage/encrypted_store, installed by the program on the player's
// script core; without one every request answers 3, no store).
//
// Codes are the script class's: 0 success, 1 the key store failed, 2 an
// internal failure. Every call runs on the player's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tq {

class ScriptEncryptedStore {
 public:
  virtual ~ScriptEncryptedStore() = default;
  virtual int setItem(const std::string& name, const uint8_t* data, size_t length) = 0;
  // Code 0 with found false when there is no such item.
  virtual int getItem(const std::string& name, std::vector<uint8_t>& out, bool& found) = 0;
  virtual int removeItem(const std::string& name) = 0;
  virtual int reset() = 0;
};

}  // namespace tq
