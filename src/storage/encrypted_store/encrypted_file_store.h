#pragma once
// The encrypted local store of one application: named byte arrays in one
// encrypted file (els_format.h) whose store key is kept in the keychain
// (or, in file mode, masked in a key file), with an optional keychain
// mirror of the items for data written by older players.
//
// Paths, under the application storage folder given at construction:
//   store file   <id>/ELS/<id>.dat   (an older <Kelvo/ZOA/ELS/<id>.dat> is
//                                     moved there, or deleted when both exist)
//   key file     .zoasdk/.els/.kuser (file mode)
// Folders are made 0700, files 0600. A save writes a sibling file and
// renames it over the store, so a crash mid-save keeps the old store. A
// store file that does not load (damaged, another key, another version) is
// never overwritten: with fallback "never" it is renamed aside to
// `<file>.unreadable` (one kept) and a new store begins; otherwise setting
// an item fails with code 2 and the file stays as it is.
//
// Codes are the script class's: 0 success, 1 the keychain failed, 2 an
// internal failure (no key, an unreadable file, an application id that
// cannot name a file, a failed save).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage/encrypted_store/els_format.h"
#include "storage/encrypted_store/keychain_item_store.h"

namespace tq {

struct ElsSettings {
  enum class Fallback { kDefault, kNever, kOnce };
  Fallback fallback = Fallback::kDefault;
  bool fileMode = false;  // "storageMode" "file"
};

constexpr int kElsSuccess = 0;
constexpr int kElsDatabaseAccessError = 1;
constexpr int kElsInternalError = 2;

class EncryptedFileStore {
 public:
  // Obtains the store key (and, with fallback "once", writes an empty store
  // when there is none yet).
  EncryptedFileStore(const ElsSettings& settings, std::string applicationStorageFolder, std::string applicationId);
  // Wipes the keys.
  ~EncryptedFileStore();
  EncryptedFileStore(const EncryptedFileStore&) = delete;
  EncryptedFileStore& operator=(const EncryptedFileStore&) = delete;

  int setItem(const std::string& name, const uint8_t* data, size_t length);
  // Code 0 with found false when neither the store nor the mirror has it.
  int getItem(const std::string& name, std::vector<uint8_t>& out, bool& found);
  int removeItem(const std::string& name);
  int reset();

  bool keyAvailable() const { return keyAvailable_; }
  bool hasMirror() const { return mirror_ != nullptr; }
  std::string storeFilePath() const;
  // Tests: the decrypted records as last loaded or written.
  std::vector<ElsRecordArea::Record> recordsForTesting();

 private:
  enum class Load { kLoaded, kMissing, kUnreadable };
  Load ensureLoaded();
  bool save();
  bool validApplicationId() const;
  void obtainKey();
  bool migrateOlderFile();

  ElsSettings settings_;
  std::string folder_;
  std::string applicationId_;
  int64_t applicationHash_ = 0;
  uint8_t storeKey_[kElsStoreKeyBytes] = {};
  uint8_t fileKey_[kElsStoreKeyBytes] = {};
  bool keyAvailable_ = false;
  bool fileKeyValid_ = false;
  std::recursive_mutex lock_;
  ElsRecordArea area_;
  std::unique_ptr<KeychainItemStore> mirror_;
};

}  // namespace tq
